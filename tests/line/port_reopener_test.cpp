// A lost port looked for again against vorn-sim, whose line vanishes as an
// unplugged adapter does and comes back under a new device node.
#include "line/PortReopener.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "link/DeviceIdentity.h"
#include "support/SimProcess.h"

namespace {

// The one device on the simulated line. Its address 1 is the one serialOf asks, and 4321 is the
// serial number the tests expect back whenever the line works.
const std::vector<std::string> kLine{"addr=1,model=1008,serial=4321,behaviour=normal"};
const LineSettings kSettings{9600, 8, 2, 0};  // even parity, so a default line would differ

// Asks device 1 for its naming fields over the given port, and so proves that an open port really
// reaches the device. The result is empty when no serial number came back, as after an unplug.
std::optional<uint16_t> serialOf(const SerialPortPtr& port) {
    DeviceContext context;
    context.port = port;
    context.address = 1;
    return ReadIdentity(context, IdentityFields::Naming).knownSerial();
}

// A made-up /dev/serial/by-id.
class StableNames {
  public:
    StableNames() {
        // mkdtemp replaces the six X's in place, so it needs a writable string that ends in them.
        // dir_ copies the finished name, as pattern dies with the constructor.
        std::string pattern = (std::filesystem::temp_directory_path() / "by-id-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    // remove_all deletes the links themselves and does not follow them, so targets such as
    // /dev/null stay untouched.
    ~StableNames() { std::filesystem::remove_all(dir_); }
    const std::string& dir() const { return dir_; }
    // The target is not checked when the link is made, so a link may point at a node that comes
    // and goes.
    std::string add(const std::string& name, const std::string& target) const {
        const std::string path = dir_ + "/" + name;
        std::filesystem::create_symlink(target, path);
        return path;
    }

  private:
    std::string dir_;
};

class PortReopenerTest : public ::testing::Test {
  protected:
    // Opens the line, unplugs it and lets the port find out.
    void openAndLose(PortReopener& reopener) {
        // The port is first shown to work, so that the failure after the unplug can only come from
        // the unplug. The helper returns void because the ASSERT macros need that.
        SerialPortPtr port = OpenSerialPort(sim.port(), kSettings);
        ASSERT_EQ(serialOf(port), 4321);
        sim.unplug();
        // This failed exchange has to come before lost() is checked: it is the traffic on which
        // the port notices that its line is gone.
        EXPECT_FALSE(serialOf(port));
        ASSERT_TRUE(port->lost());
        // The reopener never saw this port, so it has to be told of the loss before lookAgain has
        // anything to look for.
        reopener.portLost();
    }

    SimProcess sim{kLine, {.link = true}};
    StableNames byId;
};

TEST_F(PortReopenerTest, AwayWhileUnpluggedThenOpenAgainWithItsLineSettings) {
    PortReopener reopener(sim.port(), kSettings, byId.dir());
    openAndLose(reopener);
    EXPECT_EQ(reopener.state(), PortReopener::State::Lost);

    // The first look leads from Lost to Away, the second shows that looking again while still
    // unplugged changes nothing.
    for (int k = 0; k < 2; ++k) {
        const PortReopener::Look away = reopener.lookAgain();
        EXPECT_EQ(away.state, PortReopener::State::Away);
        EXPECT_FALSE(away.port);
        EXPECT_EQ(reopener.state(), PortReopener::State::Away);
    }

    sim.replug();
    const PortReopener::Look back = reopener.lookAgain();
    ASSERT_EQ(back.state, PortReopener::State::Open);
    ASSERT_TRUE(back.port);
    // The directory of stable names is empty here, so the port is found under the path it was
    // first given.
    EXPECT_EQ(back.path, sim.port());
    EXPECT_EQ(back.port->lineSettings().parity, kSettings.parity);
    EXPECT_EQ(serialOf(back.port), 4321);
    EXPECT_EQ(reopener.state(), PortReopener::State::Open);
    EXPECT_FALSE(reopener.error());
}

TEST_F(PortReopenerTest, AnAdapterWithAStableNameIsFoundUnderIt) {
    // The link has to exist before the reopener is built, since the stable name is checked while
    // the port is still there. The second link leads elsewhere, so the name must be chosen by its
    // target.
    const std::string stable = byId.add("usb-Vorn_RS485_0001-if00-port0", sim.port());
    byId.add("usb-Other_0002-if00-port0", "/dev/null");
    PortReopener reopener(sim.port(), kSettings, byId.dir());
    EXPECT_EQ(reopener.identity().stableName(), stable);
    openAndLose(reopener);
    EXPECT_EQ(reopener.lookAgain().state, PortReopener::State::Away);

    sim.replug();
    const PortReopener::Look back = reopener.lookAgain();
    ASSERT_EQ(back.state, PortReopener::State::Open);
    EXPECT_EQ(back.path, stable);
    EXPECT_EQ(serialOf(back.port), 4321);
}

TEST_F(PortReopenerTest, APortThatIsThereButHeldIsRefusedWithItsErrorUntilFreed) {
    PortReopener reopener(sim.port(), kSettings, byId.dir());
    openAndLose(reopener);
    sim.replug();
    // Opened after the replug and before the look, so the path exists again but the line is taken:
    // that gives Refused with Busy, not Away.
    SerialPortPtr holder = OpenSerialPort(sim.port(), kSettings);

    const PortReopener::Look refused = reopener.lookAgain();
    EXPECT_EQ(refused.state, PortReopener::State::Refused);
    EXPECT_EQ(refused.path, sim.port());
    EXPECT_FALSE(refused.port);
    ASSERT_TRUE(reopener.error());
    EXPECT_EQ(reopener.error()->step(), PortStep::Open);
    EXPECT_EQ(reopener.error()->reason(), OpenFailure::Busy);

    // The line has to be released before the next look. That look then opens it and also clears
    // the stored error.
    holder->close();
    holder.reset();
    const PortReopener::Look back = reopener.lookAgain();
    ASSERT_EQ(back.state, PortReopener::State::Open);
    EXPECT_FALSE(reopener.error());
    EXPECT_EQ(serialOf(back.port), 4321);
}

TEST_F(PortReopenerTest, APortNotLostIsNotLookedFor) {
    SerialPortPtr port = OpenSerialPort(sim.port(), kSettings);
    PortReopener reopener(sim.port(), kSettings, byId.dir());
    // portLost was not called, so the state is Open but no port is handed over. A caller therefore
    // has to test the port as well as the state before replacing its own.
    const PortReopener::Look look = reopener.lookAgain();
    EXPECT_EQ(look.state, PortReopener::State::Open);
    EXPECT_FALSE(look.port);
    EXPECT_EQ(serialOf(port), 4321);  // still the one holder of the line
}

}  // namespace
