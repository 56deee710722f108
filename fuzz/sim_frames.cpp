// vorn-sim reads whatever a master sends: its frame assembler cuts the byte
// stream into requests, and the line's devices answer them.
//
// Input: a sequence of pieces, each a control byte (its low 4 bits the
// silence before the piece in character times, the rest the piece's size in
// bytes) followed by the piece's bytes.
#include <fcntl.h>

#include <cstdlib>
#include <vector>

#include "link/ModbusFrame.h"
#include "sim/DeviceSetup.h"
#include "sim/FrameAssembler.h"
#include "sim/SimLine.h"
#include "sim/SimLog.h"

namespace {

using namespace std::chrono_literals;

// 3.5 characters at 9600 bit/s.
constexpr auto kGap = 3646us;
constexpr auto kCharacter = 1042us;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<DeviceSetup> lineSetups() {
    std::vector<DeviceSetup> setups;
    for (const char* text :
         {"addr=1", "addr=2,behaviour=exception", "addr=3,readdress=immediate,fault=split",
          "addr=4,behaviour=echo-bad,truncate=5", "addr=17,id=ABCD,behaviour=badcrc"}) {
        setups.push_back(parseDeviceSetup(text));
    }
    return setups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const SimLog log(devNull);
    SimLine line(lineSetups(), log);
    FrameAssembler assembler(kGap);
    FrameAssembler::Clock::time_point now{};

    std::vector<uint8_t> fed;
    std::vector<uint8_t> seen;
    auto take = [&](const std::vector<FrameAssembler::Event>& events) {
        for (const FrameAssembler::Event& event : events) {
            seen.insert(seen.end(), event.bytes.begin(), event.bytes.end());
            if (event.kind != FrameAssembler::Event::Kind::Request) {
                continue;
            }
            check(event.bytes.size() >= 4 && PassesReplyTest(event.bytes));
            if (const std::optional<size_t> length = requestLength(event.bytes)) {
                check(*length == event.bytes.size());
            }
            if (auto reply = line.handle(event.bytes, 1.0)) {
                check(reply->bytes.size() <= 256);
            }
        }
    };

    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        now += kCharacter * (control & 0x0F);
        take(assembler.idle(now));
        const size_t n = std::min<size_t>(control >> 4 ? control >> 4 : 16, size - at);
        fed.insert(fed.end(), data + at, data + at + n);
        take(assembler.feed(std::span(data + at, n), now));
        at += n;
    }
    now += kGap;
    take(assembler.idle(now));
    // Every byte comes out once, as a request or dropped, in order.
    check(!assembler.deadline());
    check(seen == fed);
    return 0;
}
