// vornctl's commands that change a device, run against vorn-sim: what goes
// on the wire, what they say, when they refuse, and the events they leave
// in the device's trail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "recording/DeviceEvents.h"
#include "support/RunProgram.h"
#include "support/SimProcess.h"

namespace {

namespace fs = std::filesystem;

// 25.0 °C and 101.325 kPa on every poll, so a mean is exact.
const std::string kFixed = ",behaviour=fixed,temperature=25.0,pressure=101.325";
// Built from kFixed, so it must stay below it: strings at this level are initialised in the order
// they are written. The serial number makes the trail's key sn77.
const std::string kDevice = "addr=5,model=1008,serial=77" + kFixed;
// Answers at its new address straight away; without this option the change stays pending and the
// device is still polled at the old one.
const std::string kMovesAtOnce = kDevice + ",readdress=immediate";

// Gives a test its own trail folder and its own simulator. A test calls startSim() first, with the
// devices it needs, because withLine() and ctl() ask the simulator for its port.
class Configure : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vornctl-events-XXXXXX").string();
        // mkdtemp writes the folder's name over the X's in the buffer it is given, so the pattern
        // is a string that can be changed, and it is copied to folder_ only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    void startSim(const std::vector<std::string>& devices) {
        sim_ = std::make_unique<SimProcess>(devices);
    }
    // The command with the simulated line, the test's trail folder and a
    // short average.
    std::vector<std::string> withLine(std::vector<std::string> args) const {
        // The two empty strings hold the places of the port and the folder, which are not
        // constants and are filled in below.
        for (const char* arg : {"--port", "", "--journal", "", "--average", "0.5"}) {
            args.emplace_back(arg);
        }
        // Counted from the end, so the length of the command does not matter: of the six strings
        // added, the port's value is fifth from last and the folder third from last. Adding an
        // option to the list above moves both.
        args[args.size() - 5] = sim_->port();
        args[args.size() - 3] = folder_;
        return args;
    }
    ProgramRun ctl(const std::vector<std::string>& args) const {
        return runProgram(VORNCTL_PATH, withLine(args));
    }
    // An ASSERT cannot be used in a function that returns a value, so a failed read is reported
    // here and gives an empty list; the size checks in the tests then stop them before they index
    // into it.
    std::vector<DeviceEvent> trail(const std::string& key) const {
        Failable<EventTrail> read = readDeviceEvents(folder_, key);
        EXPECT_TRUE(read) << key;
        return read ? read->events : std::vector<DeviceEvent>{};
    }
    // Looks at the whole folder, so a trail under an unexpected key is noticed too.
    bool noTrail() const { return fs::is_empty(folder_); }

    std::string folder_;
    std::unique_ptr<SimProcess> sim_;
};

// One command that succeeds. The texts in out stand without their final newline, which the test
// adds.
struct Command {
    const char* name;
    std::string device;
    std::vector<std::string> args;
    std::string out;
    std::string simLog;  // what the device did, as vorn-sim logs it
    DeviceEventKind kind;
    // "after_restart" is a success as well: the device took the change and will follow it later.
    std::string outcome;
    // The old and new address or the old and new rate, depending on the command; a calibration has
    // neither, so both stay empty.
    std::optional<uint32_t> from;
    std::optional<uint32_t> to;
    uint8_t addressAfter;  // where the device is polled for the readings after
};

void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name;
}

// Takes the parameter interface alone beside the fixture; TestWithParam would bring in a second
// copy of the Test base class.
class ConfigureWithYes : public Configure, public testing::WithParamInterface<Command> {};

TEST_P(ConfigureWithYes, DoesItSaysSoAndRecordsTheEvent) {
    const Command& c = GetParam();
    startSim({c.device});
    // The row is const, so --yes goes onto a copy.
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const ProgramRun run = ctl(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(sim_->waitForLogLine(c.simLog)) << c.simLog;

    const std::vector<DeviceEvent> events = trail("sn77");
    ASSERT_EQ(events.size(), 1u);
    const DeviceEvent& event = events[0];
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.outcome, c.outcome);
    EXPECT_TRUE(event.succeeded);
    EXPECT_EQ(event.program, "vornctl");
    // The event keeps the address the command was sent to, even when the device has moved to 9 by
    // the end.
    EXPECT_EQ(event.address, 5);
    EXPECT_EQ(event.serial, std::optional<uint16_t>(77));
    EXPECT_EQ(event.from, c.from);
    EXPECT_EQ(event.to, c.to);
    // The readings on both sides of the change must exist before the lines below look inside them.
    ASSERT_TRUE(event.before);
    ASSERT_TRUE(event.after);
    EXPECT_GT(event.before->count, 0);
    EXPECT_GT(event.after->count, 0);
    // The simulated values do not vary, so the mean over any number of polls can be compared as
    // closely as a float allows.
    EXPECT_FLOAT_EQ(event.before->pressure, 101.325f);
    EXPECT_FLOAT_EQ(event.after->temperature, 25.0f);
    // The readings after were polled where the device answers then.
    EXPECT_GT(sim_->requestCount(c.addressAfter, 0x04), 0);
}

// The first two rows send the same command and differ only in the device. One moves at once, so
// the outcome is "ok" and the readings after come from 9; the other waits for a restart, so the
// outcome is "after_restart" and they still come from 5. The calibrations carry no old or new
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureWithYes,
    testing::Values(
        Command{"AddressTakenAtOnce",
                kMovesAtOnce,
                {"set-address", "5", "9"},
                "Адрес устройства изменен.",
                "ADDRESS 5 -> 9",
                DeviceEventKind::AddressChange,
                "ok",
                5,
                9,
                9},
        Command{"AddressAfterRestart",
                kDevice,
                {"set-address", "5", "9"},
                "Изменения вступят в силу после повторного включения датчика",
                "ADDRESS 5 -> 9 (pending)",
                DeviceEventKind::AddressChange,
                "after_restart",
                5,
                9,
                5},
        Command{"Baud",
                kDevice,
                {"set-baud", "5", "19200"},
                "Скорость установлена. Изменения вступять в силу после повторного включения "
                "датчика",
                "BAUD 5 code 4",
                DeviceEventKind::BaudChange,
                "after_restart",
                9600,
                19200,
                5},
        Command{"Zero",
                kDevice,
                {"zero", "5"},
                "Калибровка нуля выполнена",
                "CALIBRATE 5 zero",
                DeviceEventKind::ZeroCalibration,
                "ok",
                std::nullopt,
                std::nullopt,
                5},
        Command{"Range",
                kDevice,
                {"range", "5"},
                "Калибровка диапазона выполнена",
                "CALIBRATE 5 range",
                DeviceEventKind::RangeCalibration,
                "ok",
                std::nullopt,
                std::nullopt,
                5},
        Command{"Factory",
                kDevice,
                {"factory", "5"},
                "Заводская калибровка восстановлена",
                "CALIBRATE 5 factory",
                DeviceEventKind::FactoryCalibration,
                "ok",
                std::nullopt,
                std::nullopt,
                5}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument is the command's name, which the expected message is built from.
struct Refused {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

// These runs have an input but no terminal, so there is nobody to put the question to.
class ConfigureWithoutTerminal : public Configure, public testing::WithParamInterface<Refused> {};

// A script that forgot --yes: even a "yes" on its stdin does not count.
TEST_P(ConfigureWithoutTerminal, RefusesAndTouchesNothing) {
    // The device that moves at once is the strict choice: if an address change slipped through, it
    // would no longer answer at 5 when its identity is read at the end.
    startSim({kMovesAtOnce});
    const ProgramRun run = runProgramWithInput(VORNCTL_PATH, withLine(GetParam().args), "y\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vornctl: " + GetParam().args[0] +
                           " changes the device and asks first; with no terminal to ask on, "
                           "give --yes\n");
    // Not even a read may have reached the device. This has to be checked before the identity
    // command below, which sends requests of its own.
    EXPECT_EQ(sim_->requestCount(5), 0);
    EXPECT_TRUE(noTrail());
    // Still where it was.
    const ProgramRun read = runProgram(VORNCTL_PATH, {"identity", "5", "--port", sim_->port()});
    EXPECT_EQ(read.status, 0) << read.err;
}

// The same five commands that succeed with --yes above.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigureWithoutTerminal,
                         testing::Values(Refused{"SetAddress", {"set-address", "5", "9"}},
                                         Refused{"SetBaud", {"set-baud", "5", "2400"}},
                                         Refused{"Zero", {"zero", "5"}},
                                         Refused{"Range", {"range", "5"}},
                                         Refused{"Factory", {"factory", "5"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The question goes to stderr and the result to stdout, so output sent to a file holds the result
// alone. The answer is taken in Russian here and as "y" in the address test below.
TEST_F(Configure, OnATerminalZeroGoesOnOnYes) {
    startSim({kDevice});
    const ProgramRun run = runProgramOnTerminal(VORNCTL_PATH, withLine({"zero", "5"}), "да\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Вы точно хотите произвести калибровку нуля? (да/нет) ");
    EXPECT_EQ(run.out, "Калибровка нуля выполнена\n");
    EXPECT_TRUE(sim_->waitForLogLine("CALIBRATE 5 zero"));
    EXPECT_EQ(trail("sn77").size(), 1u);
}

TEST_F(Configure, OnATerminalNoWritesAndRecordsNothing) {
    startSim({kDevice});
    const ProgramRun run = runProgramOnTerminal(VORNCTL_PATH, withLine({"zero", "5"}), "нет\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The refusal follows the question directly in this text, as the newline typed with the answer
    // is not part of what the program wrote.
    EXPECT_EQ(run.err,
              "Вы точно хотите произвести калибровку нуля? (да/нет) vornctl: zero: not "
              "confirmed, nothing done\n");
    // The question comes before any request, so a No leaves the device without a single one.
    EXPECT_EQ(sim_->requestCount(5), 0);
    EXPECT_TRUE(noTrail());
}

// The question names both the present and the new address, and "y" is taken as a yes. The device
// moves at once, so the text is the one for a finished change.
TEST_F(Configure, OnATerminalTheAddressChangeAsksItsQuestion) {
    startSim({kMovesAtOnce});
    const ProgramRun run =
        runProgramOnTerminal(VORNCTL_PATH, withLine({"set-address", "5", "9"}), "y\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Вы точно хотите изменить адрес датчика 5 на 9? (да/нет) ");
    EXPECT_EQ(run.out, "Адрес устройства изменен.\n");
}

// The model is read first, as the window does before its dialog; a No then
// writes nothing.
TEST_F(Configure, OnATerminalTheBaudChangeAnsweredNoWritesNothing) {
    startSim({kDevice});
    const ProgramRun run =
        runProgramOnTerminal(VORNCTL_PATH, withLine({"set-baud", "5", "2400"}), "n\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Вы точно хотите установить датчику 5 скорость передачи 2400? "),
              std::string::npos)
        << run.err;
    // Counts the two functions by name rather than all requests, because reading the model has
    // already used the line. Neither count can be negative, so a sum of 0 means that neither was
    // sent.
    EXPECT_EQ(sim_->requestCount(5, 0x10) + sim_->requestCount(5, 0x06), 0);
    EXPECT_TRUE(noTrail());
}

// The refusal comes after the device was reached, so it exits with 1 and leaves an event, unlike a
// No at the question, which exits with 2 and records nothing.
TEST_F(Configure, TheBaudChangeOfAModelWithoutItIsRefusedWithTheWindowsText) {
    startSim({"addr=5,model=1005,serial=77" + kFixed});
    const ProgramRun run = ctl({"set-baud", "5", "9600", "--yes"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vornctl: device 5: Для этой модели изменение скорости передачи не предусмотрено\n");
    EXPECT_EQ(sim_->requestCount(5, 0x10) + sim_->requestCount(5, 0x06), 0);
    const std::vector<DeviceEvent> events = trail("sn77");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, "not_supported");
    EXPECT_FALSE(events[0].succeeded);
}

// One command that reaches its device and fails there. The error stands without the "vornctl:
// device 5: " that the test puts before it.
struct Failed {
    const char* name;
    std::vector<std::string> devices;
    std::vector<std::string> args;
    std::string error;
    // A serial number that was read gives an sn key; a device that never told one is filed under
    // its address.
    std::string key;
    std::string outcome;
    int function;  // of the writes the device got
    int writes;
};

void PrintTo(const Failed& c, std::ostream* os) {
    *os << c.name;
}

class ConfigureFailed : public Configure, public testing::WithParamInterface<Failed> {};

// Exactly one event is expected however many times the request was repeated: the trail records the
// command, not its attempts.
TEST_P(ConfigureFailed, ExitsWithOneAndItsEventSaysHow) {
    const Failed& c = GetParam();
    startSim(c.devices);
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const ProgramRun run = ctl(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vornctl: device 5: " + c.error + "\n");
    // Tells a failure on the wire from one found beforehand: five requests for the calibrations
    // that got no proper reply, none for the address already in use.
    EXPECT_EQ(sim_->requestCount(5, c.function), c.writes);
    const std::vector<DeviceEvent> events = trail(c.key);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, c.outcome);
    EXPECT_FALSE(events[0].succeeded);
}

// The silent device never gives its serial number, yet the calibration is still sent to it five
// times and the event goes to addr5. The one with the bad echo does identify itself, so its event
// goes to sn77. For the taken address a second device sits at 6, and the new address is never
// written to the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureFailed,
    testing::Values(Failed{"Silent",
                           {"addr=5,behaviour=silent"},
                           {"range", "5"},
                           "Нет ответа",
                           "addr5",
                           "no_answer",
                           0x05,
                           5},
                    // Well-formed replies, but never the echo: five requests, then no answer.
                    Failed{"NoEcho",
                           {"addr=5,model=1008,serial=77,behaviour=echo-bad"},
                           {"zero", "5"},
                           "Нет ответа",
                           "sn77",
                           "no_answer",
                           0x05,
                           5},
                    Failed{"AddressTaken",
                           {kDevice, "addr=6"},
                           {"set-address", "5", "6"},
                           "Устройство с таким номером уже есть в сети",
                           "sn77",
                           "taken",
                           0x10,
                           0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Configure, YesIsForTheCommandsThatChangeADevice) {
    startSim({kDevice});
    // Run directly and not through ctl(), which would add --average and --journal: here --yes
    // alone has to bring the refusal.
    const ProgramRun run = runProgram(VORNCTL_PATH, {"read", "5", "--yes", "--port", sim_->port()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vornctl: --yes and --average are for the commands that change a device\n");
}

// The key is the serial number, so both events land in one trail although the second command goes
// to address 9.
TEST_F(Configure, TheTrailFollowsTheDeviceToItsNewAddress) {
    startSim({kMovesAtOnce});
    // Must succeed before the next command is worth running, as nothing answers at 9 until the
    // device has moved.
    ASSERT_EQ(ctl({"set-address", "5", "9", "--yes"}).status, 0);
    ASSERT_EQ(ctl({"zero", "9", "--yes"}).status, 0);
    const std::vector<DeviceEvent> events = trail("sn77");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::AddressChange);
    EXPECT_EQ(events[1].kind, DeviceEventKind::ZeroCalibration);
    EXPECT_EQ(events[1].address, 9);
}

// Without a serial number the key is the address's: the trail moves with it.
TEST_F(Configure, ASerialLessDevicesTrailMovesToItsNewAddress) {
    // A serial number of 0 counts as none, so the event's serial stays empty and the key is taken
    // from the address.
    startSim({"addr=5,model=1008,serial=0,readdress=immediate" + kFixed});
    ASSERT_EQ(ctl({"set-address", "5", "9", "--yes"}).status, 0);
    ASSERT_EQ(ctl({"zero", "9", "--yes"}).status, 0);
    // The trail is moved, not copied: nothing is left under the old address for another device to
    // be mixed up with.
    EXPECT_FALSE(fs::exists(eventTrailPath(folder_, "addr5")));
    const std::vector<DeviceEvent> events = trail("addr9");
    // Both events are in the one file, the address change first, so the later calibration was
    // added to the moved trail and did not start a new one.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::AddressChange);
    EXPECT_FALSE(events[0].serial);
}

// Here error is a piece of the message, looked for anywhere in stderr, so the whole list of rates
// need not be repeated.
struct BadInput {
    const char* name;
    std::vector<std::string> args;
    std::string error;
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

class ConfigureBadInput : public Configure, public testing::WithParamInterface<BadInput> {};

// Status 2 is for a command line that cannot be carried out, as against 1 for a device that fails.
TEST_P(ConfigureBadInput, ExitsWithTwo) {
    startSim({kDevice});
    const ProgramRun run = ctl(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    // The mistake is found before the line is used, so the device sees no request at all.
    EXPECT_EQ(sim_->requestCount(5), 0);
}

// Each row gives --yes, so the refusal cannot be for want of a confirmation. 248 and 61 are the
// first whole numbers past their ranges. ctl() adds its own --average 0.5 after the 61, and the
// bad value must be refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureBadInput,
    testing::Values(
        BadInput{"RateNotInTheList",
                 {"set-baud", "5", "57600", "--yes"},
                 "set-baud: rate '57600' is not one of 110, 300"},
        BadInput{"NewAddressOutOfRange",
                 {"set-address", "5", "248", "--yes"},
                 "new address '248' is not a whole number in 1..247"},
        BadInput{"NoNewAddress", {"set-address", "5", "--yes"}, "set-address takes two operands"},
        BadInput{"AverageTooLong",
                 {"zero", "5", "--yes", "--average", "61"},
                 "--average '61' is not a number of seconds in 0..60"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
