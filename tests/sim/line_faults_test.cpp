/*
 * Checks how replies are spoiled on purpose, and how the fault is picked. choose() settles on a
 * fault, either the device's own or one drawn at the given rate from a seeded sequence, and
 * apply() turns a reply into the pieces to send, with pauses. The last test reads faults, rate and
 * seed from option text.
 */
#include "sim/LineFaults.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/ModbusFrame.h"
#include "sim/DeviceSetup.h"
#include "sim/SimOptions.h"
#include "sim/UsageError.h"

namespace {

using namespace std::chrono_literals;

// The measurement reply of device 1: 25.0 degrees, 101.325 kPa.
const std::vector<uint8_t> kReply{0x01, 0x04, 0x08, 0x00, 0x00, 0x41, 0xC8,
                                  0xA6, 0x66, 0x42, 0xCA, 0xB8, 0xAC};

TEST(LineFaults, ChangeTheReplyAsTheirNameSays) {
    // Rate 0 keeps chance out of it: each fault is named directly in the call to apply().
    LineFaults faults(0, 1);

    const auto none = faults.apply(Fault::None, kReply);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].bytes, kReply);

    const auto other = faults.apply(Fault::OtherAddress, kReply);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].bytes[0], 2);
    // The checksum is made anew for the changed address, so the reply is well formed and only the
    // address gives it away. The comparison below leaves out the address and the two checksum
    // bytes.
    EXPECT_TRUE(PassesReplyTest(other[0].bytes));
    EXPECT_TRUE(std::equal(kReply.begin() + 1, kReply.end() - 2, other[0].bytes.begin() + 1));

    const auto function = faults.apply(Fault::OtherFunction, kReply);
    EXPECT_EQ(function[0].bytes[1], kReadHoldingRegisters);
    EXPECT_TRUE(PassesReplyTest(function[0].bytes));

    const auto split = faults.apply(Fault::Split, kReply);
    ASSERT_EQ(split.size(), 2u);
    // Of 13 bytes the first piece gets 6, half rounded down, and the second the other 7. The pause
    // belongs to the second piece.
    EXPECT_EQ(split[0].bytes, std::vector<uint8_t>(kReply.begin(), kReply.begin() + 6));
    EXPECT_EQ(split[1].bytes, std::vector<uint8_t>(kReply.begin() + 6, kReply.end()));
    EXPECT_EQ(split[1].pause, kSplitGap);
    EXPECT_GT(kSplitGap, 300ms);

    const auto half = faults.apply(Fault::Half, kReply);
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].bytes, std::vector<uint8_t>(kReply.begin(), kReply.begin() + 6));

    const auto noise = faults.apply(Fault::Noise, kReply);
    ASSERT_EQ(noise.size(), 2u);
    // The noise has a random length from 1 to 6 bytes and comes as a piece of its own, so the
    // reply after it stays intact.
    EXPECT_GE(noise[0].bytes.size(), 1u);
    EXPECT_LE(noise[0].bytes.size(), 6u);
    EXPECT_EQ(noise[1].bytes, kReply);
    EXPECT_EQ(noise[1].pause, kNoiseGap);

    // Silence is an empty list, not a list with one empty piece.
    EXPECT_TRUE(faults.apply(Fault::Silent, kReply).empty());
}

TEST(LineFaults, ShortRepliesStayWhole) {
    LineFaults faults(0, 1);
    for (Fault f : {Fault::OtherAddress, Fault::OtherFunction, Fault::Split, Fault::Half}) {
        // An empty reply has no address, function or half to work on, so the pieces must stay
        // empty.
        for (const auto& piece : faults.apply(f, {})) {
            EXPECT_TRUE(piece.bytes.empty()) << faultName(f);
        }
        // One byte is too short for a function code or a checksum; the call only has to return.
        faults.apply(f, {0x01});
    }
}

// Builds a new LineFaults each time, so equal seeds start the same sequence again. Passing
// Fault::None leaves the choice to the rate alone.
std::vector<Fault> draws(double rate, uint64_t seed, int count) {
    LineFaults faults(rate, seed);
    std::vector<Fault> out;
    for (int k = 0; k < count; ++k) {
        out.push_back(faults.choose(Fault::None));
    }
    return out;
}

TEST(LineFaults, RandomMixIsTheSameForASeedAndKeepsItsRate) {
    const std::vector<Fault> a = draws(0.3, 42, 2000);
    EXPECT_EQ(a, draws(0.3, 42, 2000));
    EXPECT_NE(a, draws(0.3, 43, 2000));
    const auto faulty = std::count_if(a.begin(), a.end(), [](Fault f) { return f != Fault::None; });
    // A rate of 0.3 over 2000 draws should give about 600 faults; the bounds allow 100 either way.
    // Shared among five kinds that is about 120 each, so more than 60 shows that none is
    // neglected.
    EXPECT_GT(faulty, 500);
    EXPECT_LT(faulty, 700);
    for (Fault f :
         {Fault::Noise, Fault::OtherAddress, Fault::OtherFunction, Fault::Split, Fault::Half}) {
        EXPECT_GT(std::count(a.begin(), a.end(), f), 60) << faultName(f);
    }
    const std::vector<Fault> none = draws(0, 42, 100);
    EXPECT_EQ(std::count(none.begin(), none.end(), Fault::None), 100);
    const std::vector<Fault> all = draws(1, 42, 100);
    EXPECT_EQ(std::count(all.begin(), all.end(), Fault::None), 0);
    // A device that vanishes is a test's choice, not line noise.
    EXPECT_EQ(std::count(a.begin(), a.end(), Fault::Silent), 0);
}

TEST(LineFaults, DeviceFaultAlwaysWins) {
    // At rate 0 nothing would be drawn, so the fault returned can only be the device's own.
    LineFaults faults(0, 1);
    EXPECT_EQ(faults.choose(Fault::Split), Fault::Split);
}

TEST(LineFaults, AreReadFromTheCommandLine) {
    EXPECT_EQ(parseDeviceSetup("addr=1,fault=other-address").fault, Fault::OtherAddress);
    EXPECT_EQ(parseDeviceSetup("addr=1,fault=split").fault, Fault::Split);
    EXPECT_EQ(parseDeviceSetup("addr=1,fault=silent").fault, Fault::Silent);
    EXPECT_EQ(parseDeviceSetup("addr=1").fault, Fault::None);
    EXPECT_THROW(parseDeviceSetup("addr=1,fault=fire"), UsageError);

    // Mixes both spellings, a value as the next argument and one after "=", so both must be
    // understood.
    const SimOptions o =
        parseSimOptions({"--faults", "0.25", "--seed=9", "--device", "addr=1,fault=noise"});
    EXPECT_EQ(o.faultRate, 0.25);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.devices[0].fault, Fault::Noise);
    EXPECT_EQ(parseSimOptions({"--device", "addr=1"}).faultRate, 0.0);
    // The rate is a share from 0 to 1, so 1.5 and -0.1 are refused although they are numbers.
    for (const char* bad : {"1.5", "-0.1", "x", ""}) {
        EXPECT_THROW(parseSimOptions({"--faults", bad, "--device", "addr=1"}), UsageError) << bad;
    }
    // The seed is unsigned; a plain conversion would turn -1 into a huge valid number instead of
    // an error.
    EXPECT_THROW(parseSimOptions({"--seed", "-1", "--device", "addr=1"}), UsageError);
}

}  // namespace
