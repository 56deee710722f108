// Finding the same port again after it was lost, by its path or by its
// stable name; a made-up stable-names folder stands in for /dev/serial/by-id.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "link/PortIdentity.h"

namespace {

namespace fs = std::filesystem;

class PortIdentityTest : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/vorn-identity-test.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root_ = dir;
        fs::create_directory(root_ / "by-id");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A device node stand-in.
    std::string node(const std::string& name) {
        const fs::path path = root_ / name;
        std::ofstream(path).put('x');
        return path;
    }
    void removeNode(const std::string& name) { fs::remove(root_ / name); }
    std::string stable(const std::string& name, const std::string& target) {
        const fs::path path = root_ / "by-id" / name;
        fs::remove(path);
        fs::create_symlink(target, path);
        return path;
    }
    std::string byId() const { return root_ / "by-id"; }

    fs::path root_;
};

TEST_F(PortIdentityTest, ListsTheStableNamesSorted) {
    const std::string b = stable("usb-Maker_B-if00-port0", node("ttyUSB1"));
    const std::string a = stable("usb-Maker_A-if00-port0", node("ttyUSB0"));
    EXPECT_EQ(StableSerialPortNames(byId()), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(StableSerialPortNames(byId() + "/none").empty());
}

TEST_F(PortIdentityTest, AdapterBackUnderAnotherNodeIsFoundByItsStableName) {
    const std::string first = node("ttyUSB0");
    const std::string name = stable("usb-Maker_A-if00-port0", first);
    stable("usb-Maker_B-if00-port0", node("ttyUSB1"));
    const PortIdentity identity(first, byId());
    EXPECT_EQ(identity.stableName(), name);

    // Unplugged: node and stable name go.
    removeNode("ttyUSB0");
    fs::remove(name);
    EXPECT_EQ(identity.findAgain(), std::nullopt);
    // Another adapter takes the freed node first: not ours.
    node("ttyUSB0");
    EXPECT_EQ(identity.findAgain(), std::nullopt);
    // Ours comes back as ttyUSB2.
    stable("usb-Maker_A-if00-port0", node("ttyUSB2"));
    EXPECT_EQ(identity.findAgain(), name);
}

TEST_F(PortIdentityTest, OpenedByItsStableNameKeepsIt) {
    const std::string name = stable("usb-Maker_A-if00-port0", node("ttyUSB0"));
    const PortIdentity identity(name, byId());
    EXPECT_EQ(identity.stableName(), name);
    EXPECT_EQ(identity.findAgain(), name);
}

TEST_F(PortIdentityTest, PortWithoutAStableNameIsFoundAtItsPath) {
    const std::string path = node("ttyS0");
    stable("usb-Maker_A-if00-port0", node("ttyUSB0"));
    const PortIdentity identity(path, byId());
    EXPECT_EQ(identity.stableName(), "");
    EXPECT_EQ(identity.findAgain(), path);
    removeNode("ttyS0");
    EXPECT_EQ(identity.findAgain(), std::nullopt);
    node("ttyS0");
    EXPECT_EQ(identity.findAgain(), path);
}

TEST_F(PortIdentityTest, LinkToTheLineIsFollowedToItsDevice) {
    // A symbolic link such as vorn-sim's --link, to a node that has a stable name.
    const std::string device = node("ttyUSB0");
    const std::string name = stable("usb-Maker_A-if00-port0", device);
    const fs::path link = root_ / "line";
    fs::create_symlink(device, link);
    EXPECT_EQ(PortIdentity(link, byId()).stableName(), name);
}

}  // namespace
