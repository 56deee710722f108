// What the traffic view and vornctl --trace say of each frame.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "texts/FrameText.h"

namespace {

// Reads hex pairs parted by spaces; an empty string gives no bytes, which is how the rows below
// leave out a frame or a request.
std::vector<uint8_t> bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    std::string part;
    while (in >> part) {
        out.push_back(static_cast<uint8_t>(std::stoi(part, nullptr, 16)));
    }
    return out;
}

// One row of the table: the frame as hex, the request it belongs to where there is one, and the
// exact sentence expected.
struct Case {
    TracedFrame::Kind kind;
    std::string frame;
    std::string request;
    std::string meaning;
};

class FrameMeaningTest : public testing::TestWithParam<Case> {};

TEST_P(FrameMeaningTest, SaysWhatTheFrameMeans) {
    const Case& c = GetParam();
    TracedFrame frame;
    frame.kind = c.kind;
    frame.bytes = bytes(c.frame);
    frame.request = bytes(c.request);
    // Set for every row, but only the NoAnswer text shows it, as "990 мс".
    frame.waited = std::chrono::milliseconds(990);
    EXPECT_EQ(FrameMeaning(frame), c.meaning);
}

using K = TracedFrame::Kind;

// The last two bytes of a full frame are its CRC, so changing 2C to 2D alone turns the first row
// into the second. Values are high byte first: 03 F0 is 1008, 00 14 is 20. Function 84 is 04 with
// the top bit set, which marks an exception. A reply needs its request: the register comes from
// there, and a reply from device 2 to a request for device 1 is named as foreign, without a
// register. With no answer, the request alone supplies the address.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameMeaningTest,
    testing::Values(
        Case{K::Request, "01 11 C0 2C", "", "устройство 1: запрос идентификации, CRC верна"},
        Case{K::Request, "01 11 C0 2D", "", "устройство 1: запрос идентификации, CRC неверна"},
        Case{K::Request, "01 04 00 50 00 04 F1 D8", "",
             "устройство 1: чтение измерения, CRC верна"},
        Case{K::Request, "01 03 01 FA 00 01 A5 C7", "",
             "устройство 1: чтение, регистр 0x01FA (модель), CRC верна"},
        Case{K::Request, "05 10 00 FF 00 01 02 00 14 FB BE", "",
             "устройство 5: запись, регистр 0x00FF (адрес) = 20, CRC неверна"},
        Case{K::Request, "01 05 00 30 FF 00 8C 35", "",
             "устройство 1: включение, катушка 0x0030 (калибровка нуля), CRC верна"},
        Case{K::Reply, "01 03 02 03 F0 B8 F0", "01 03 01 FA 00 01 A5 C7",
             "устройство 1: регистр 0x01FA (модель) = 1008, CRC верна"},
        Case{K::Reply, "01 03 02 03 F0 B8 F1", "01 03 01 FA 00 01 A5 C7",
             "устройство 1: ответ повреждён, CRC неверна"},
        Case{K::Reply, "04 11 04 41 42 43 44 29 6A", "04 11 C3 7C",
             "устройство 4: идентификация «ABCD», CRC верна"},
        Case{K::Reply, "01 84 04 42 C3", "01 04 00 50 00 04 F1 D8",
             "устройство 1: исключение 4 на функцию 0x04, CRC верна"},
        Case{K::Reply, "01 11", "01 11 C0 2C", "неполный ответ (2 байт)"},
        Case{K::Reply, "02 03 02 03 F0 FC F0", "01 03 01 FA 00 01 A5 C7",
             "устройство 2: значение 1008, не ответ на запрос к устройство 1, CRC верна"},
        Case{K::NoAnswer, "", "07 11 C3 8C", "устройство 7: нет ответа за 990 мс"}));

// The time is the current one, so a pattern checks its shape, down to three digits of
// milliseconds, while the bytes must match exactly.
TEST(TraceLine, HasTimeDirectionBytesAndMeaning) {
    TracedFrame frame;
    frame.kind = TracedFrame::Kind::Request;
    frame.time = std::chrono::system_clock::now();
    frame.bytes = bytes("01 11 C0 2C");
    const std::string line = TraceLine(frame);
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d  →  01 11 C0 2C  устройство 1: .*)")))
        << line;
    // The same frame is reused as a silence: the bytes are emptied and the request is set, because
    // the device number can then come only from the request. A dash stands in for the missing
    // bytes, and the arrow points the other way.
    frame.kind = TracedFrame::Kind::NoAnswer;
    frame.bytes.clear();
    frame.request = bytes("01 11 C0 2C");
    EXPECT_NE(TraceLine(frame).find("  ←  —  устройство 1: нет ответа за"), std::string::npos);
}

}  // namespace
