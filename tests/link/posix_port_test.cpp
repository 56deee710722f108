/*
 * Runs the POSIX serial port on pseudo-terminals: OpenSerialPort gets the slave side, while the
 * test plays the far end on the master or inspects the terminal through another descriptor. Open
 * failures are checked by comparing the thrown error with what the callback reported. Time-outs
 * are told apart by timing a read or write between a lower and an upper bound. Closing and hanging
 * up are tried against a blocked call on another thread, after which the same port object must
 * fail at once in direct calls and in transactions. Wire-time arithmetic and the errno mapping are
 * checked without a port.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "link/LineTermios.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "pty_pair.h"
#include "support/ProcessEntries.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The settings of the terminal behind `path`, read through a descriptor of
// its own (settings belong to the terminal, not to a descriptor).
termios2 settingsOf(const std::string& path) {
    termios2 t{};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // These checks are EXPECTs because a fatal ASSERT cannot be used in a function that returns a
    // value; after a failed open the ioctl fails as well and the zeroed settings are returned.
    // While our port holds the exclusive flag, this open needs CAP_SYS_ADMIN.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ioctl(fd, TCGETS2, &t), 0);
    ::close(fd);
    return t;
}

SerialPortPtr openPty(const PtyPair& pty, uint32_t baud = 9600) {
    return OpenSerialPort(baud, pty.slavePath(), 8, 0, 0);
}

// Opens `path` expecting failure; returns the step that failed, after
// checking the failure was reported exactly once and as thrown.
std::optional<PortStep> openFailure(const std::string& path, uint8_t stopBits = 0) {
    std::vector<PortStep> reported;
    try {
        OpenSerialPort(9600, path, 8, 0, stopBits,
                       [&](const SerialPortError& e) { reported.push_back(e.step()); });
    } catch (const SerialPortError& e) {
        // Comparing the whole list catches a callback that never ran, one that ran twice and one
        // that named another step.
        EXPECT_EQ(reported, std::vector<PortStep>{e.step()});
        return e.step();
    }
    // Reached only if nothing was thrown. The empty optional equals no PortStep, so the caller's
    // comparison fails too.
    ADD_FAILURE() << "opened " << path;
    return std::nullopt;
}

struct OpenRow {
    uint32_t baud;
    uint8_t bits;
    Parity parity;
    StopBits stop;
    uint32_t expectedBaud;
};

// The Linux pty driver forces eight data bits and clears the parity-enable bit, so the rows' data
// bits and plain parity cannot be read back. Only speed, stop bits and the stick-parity flag are
// compared per row.
class PtyOpen : public ::testing::TestWithParam<OpenRow> {};

TEST_P(PtyOpen, TerminalKeepsBaudStopBitsAndStickParity) {
    const OpenRow& row = GetParam();
    PtyPair pty;
    const auto port =
        OpenSerialPort(row.baud, pty.slavePath(), row.bits, static_cast<uint8_t>(row.parity),
                       static_cast<uint8_t>(row.stop));
    ASSERT_TRUE(port->isOpen());
    const termios2 t = settingsOf(pty.slavePath());
    // BOTHER makes the kernel take the speed as a number from c_ospeed. That is how 14400, which
    // has no B constant on Linux, can be set.
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t{BOTHER});
    EXPECT_EQ(t.c_ospeed, row.expectedBaud);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.stop == StopBits::Two);
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, row.parity == Parity::Mark || row.parity == Parity::Space);
    // Each of these modes would alter binary data: ICRNL turns 0x0D into 0x0A, IXON swallows 0x11
    // and 0x13, and ISIG turns 0x03 into a signal.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(port->lineSettings().baudRate, row.expectedBaud);
}

// The last row passes zero for every setting: a baud rate of 0 must come out as 1200, both in the
// terminal and in lineSettings().
INSTANTIATE_TEST_SUITE_P(Settings, PtyOpen,
                         ::testing::Values(OpenRow{14400, 8, Parity::Mark, StopBits::Two, 14400},
                                           OpenRow{110, 7, Parity::Space, StopBits::One, 110},
                                           OpenRow{38400, 6, Parity::Odd, StopBits::Two, 38400},
                                           OpenRow{0, 0, Parity::None, StopBits::One, 1200}));

TEST(PtyOpen, CloseRestoresTheEarlierSettings) {
    PtyPair pty;
    // Someone else's settings: 4800, cooked, one stop bit. The descriptor
    // also keeps the master side connected after our port closes.
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios2 before{};
    ASSERT_EQ(::ioctl(other, TCGETS2, &before), 0);
    // The old speed bits must go before BOTHER is set, or the two codes would mix. With CIBAUD
    // cleared the input speed follows the output speed.
    before.c_cflag = (before.c_cflag & ~(CBAUD | CIBAUD | CSTOPB)) | BOTHER;
    before.c_ospeed = before.c_ispeed = 4800;
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::ioctl(other, TCSETS2, &before), 0);

    // Speed and stop bits both differ from the earlier settings, so finding 4800 and one stop bit
    // again later proves a restore and not merely an untouched field.
    auto port = OpenSerialPort(19200, pty.slavePath(), 8, 0, 2);
    EXPECT_EQ(settingsOf(pty.slavePath()).c_ospeed, 19200u);
    int exclusive = -1;
    // Asked through the descriptor opened beforehand, as the flag acts on new opens and not on
    // descriptors that already exist.
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    port->close();
    EXPECT_FALSE(port->isOpen());
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);

    const termios2 after = settingsOf(pty.slavePath());
    EXPECT_EQ(after.c_ospeed, 4800u);
    EXPECT_EQ(after.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
    ::close(other);
}

TEST(PortFailures, MissingDeviceCannotBeOpened) {
    EXPECT_EQ(openFailure("/dev/no-such-port-here"), PortStep::Open);
}

TEST(PortFailures, OneAndAHalfStopBitsCannotBeSet) {
    PtyPair pty;
    const uint32_t before = settingsOf(pty.slavePath()).c_cflag;
    // The device itself opens and the refusal comes at the settings step, so the port has
    // something to undo: the control flags must be unchanged and a new open must succeed.
    EXPECT_EQ(openFailure(pty.slavePath(), 1), PortStep::Settings);
    EXPECT_EQ(settingsOf(pty.slavePath()).c_cflag, before);
    // Nothing was left holding the port.
    EXPECT_TRUE(openPty(pty)->isOpen());
}

TEST(PortFailures, PortHeldWithinThisProcess) {
    PtyPair pty;
    auto first = openPty(pty);
    // A second open is refused even in the process that already holds the port. close() alone must
    // release it, since `first` still exists when the port is opened again.
    EXPECT_EQ(openFailure(pty.slavePath()), PortStep::Open);
    first->close();
    EXPECT_TRUE(openPty(pty)->isOpen());
}

TEST(PortIo, EveryByteValuePassesUnchangedBothWays) {
    PtyPair pty;
    auto port = openPty(pty);
    // The full range includes the bytes a cooked terminal would act on, such as 0x03, 0x04, 0x0D,
    // 0x11 and 0x13.
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);

    pty.send(all);
    Bytes in(256);
    EXPECT_EQ(port->read(in.data(), in.size()), 256);
    EXPECT_EQ(in, all);

    EXPECT_EQ(port->write(all.data(), all.size()), 256);
    EXPECT_EQ(pty.receive(256, Ms(2000)), all);
}

TEST(PortIo, PurgeDiscardsWhatHasArrived) {
    PtyPair pty;
    auto port = openPty(pty);
    pty.send({1, 2, 3});
    // The bytes are in the port's queue once a read could see them.
    uint8_t first = 0;
    // Taking one byte of three leaves 2 and 3 queued for purge() to drop. The read after it then
    // finds nothing and returns 0, a time-out, rather than -1.
    ASSERT_EQ(port->read(&first, 1), 1);
    EXPECT_TRUE(port->purge());
    uint8_t rest[2];
    EXPECT_EQ(port->read(rest, 2), 0);
}

// The read time-outs: 300 ms between bytes, 30 + 30 n ms in all. The
// windows are generous: they tell one time-out from another, not speed.
TEST(ReadTimeouts, SilentPeerEndsAtTheTotalTimeout) {
    PtyPair pty;
    auto port = openPty(pty);
    uint8_t buffer[8];
    const auto start = Clock::now();
    EXPECT_EQ(port->read(buffer, 8), 0);  // 30 + 30 * 8 = 270 ms
    // The lower bound leaves 30 ms of slack under the nominal 270. The 0 above means that time ran
    // out; a closed or lost port gives -1.
    EXPECT_GE(ElapsedMs(start), 240);
    EXPECT_LE(ElapsedMs(start), 700);
}

TEST(ReadTimeouts, IntervalRunsOnlyAfterTheFirstByte) {
    PtyPair pty;
    auto port = openPty(pty);
    uint8_t buffer[32];
    const auto start = Clock::now();
    EXPECT_EQ(port->read(buffer, 32), 0);  // 990 ms, not the 300 ms interval
    // 30 + 30 * 32 = 990 ms. A read that started the interval at once would end near 300 ms and
    // fail here.
    EXPECT_GE(ElapsedMs(start), 940);
    EXPECT_LE(ElapsedMs(start), 1600);
}

TEST(ReadTimeouts, CompleteReplyReturnsAtOnce) {
    PtyPair pty;
    auto port = openPty(pty);
    const Bytes reply = {0x01, 0x04, 0x08, 0x00, 0x00, 0x41, 0xC8,
                         0xA6, 0x66, 0x42, 0xCA, 0xB8, 0xAC};
    pty.send(reply);
    Bytes buffer(13);
    const auto start = Clock::now();
    EXPECT_EQ(port->read(buffer.data(), 13), 13);
    EXPECT_LT(ElapsedMs(start), 150);  // the total would be 420 ms
    EXPECT_EQ(buffer, reply);
}

TEST(ReadTimeouts, ReplyEndsWhenItsLastByteArrives) {
    PtyPair pty;
    auto port = openPty(pty);
    pty.send({1, 2, 3, 4, 5, 6, 7, 8});
    std::thread peer([&] {
        std::this_thread::sleep_for(Ms(100));
        pty.send({9, 10, 11, 12, 13});
    });
    Bytes buffer(13);
    const auto start = Clock::now();
    EXPECT_EQ(port->read(buffer.data(), 13), 13);
    const auto elapsed = ElapsedMs(start);
    peer.join();
    // Proves that the read waited for the second batch. The peer may begin its sleep before
    // `start` is taken, so slightly less than 100 ms is accepted.
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, 250);  // neither the interval (400) nor the total (420)
}

TEST(ReadTimeouts, IntervalEndsAReplyThatStops) {
    PtyPair pty;
    auto port = openPty(pty);
    pty.send({1, 2, 3});
    uint8_t buffer[32];
    const auto start = Clock::now();
    // Bytes received before the interval ran out are returned as a short count, not dropped or
    // turned into an error.
    EXPECT_EQ(port->read(buffer, 32), 3);  // 300 ms after the last byte, not 990
    EXPECT_GE(ElapsedMs(start), 270);
    EXPECT_LE(ElapsedMs(start), 750);
}

TEST(ReadTimeouts, EachByteRestartsTheInterval) {
    PtyPair pty;
    auto port = openPty(pty);
    pty.send({1, 2, 3});
    std::thread peer([&] {
        std::this_thread::sleep_for(Ms(200));
        pty.send({4, 5, 6});
    });
    uint8_t buffer[32];
    const auto start = Clock::now();
    EXPECT_EQ(port->read(buffer, 32), 6);  // 200 + 300 ms
    const auto elapsed = ElapsedMs(start);
    peer.join();
    // Measured from the first batch alone, the interval would end near 300 ms; the total would end
    // at 990. Only a restart at 200 ms gives about 500.
    EXPECT_GE(elapsed, 470);
    EXPECT_LE(elapsed, 950);
}

TEST(PortClose, WakesAReadBlockedOnAnotherThread) {
    PtyPair pty;
    auto port = openPty(pty);
    std::promise<void> reading;
    // The async policy is needed: a deferred task would run only inside get(), after the port was
    // closed, and no blocked read would be tested.
    auto result = std::async(std::launch::async, [&] {
        uint8_t buffer[32];
        reading.set_value();
        return port->read(buffer, 32);  // 990 ms unless woken
    });
    reading.get_future().wait();
    std::this_thread::sleep_for(Ms(50));  // let it reach poll()
    const auto closedAt = Clock::now();
    port->close();
    // Half a second is well short of the 990 ms time-out, so a read that close() did not wake is
    // still running here and fails the test.
    ASSERT_EQ(result.wait_for(Ms(500)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    EXPECT_LT(ElapsedMs(closedAt), 300);
    // The descriptor is gone: the port can be opened again at once.
    EXPECT_TRUE(openPty(pty)->isOpen());
}

TEST(PortClose, ClosedPortDoesNoIo) {
    PtyPair pty;
    // Keeps the line connected after our port has gone.
    const int keep = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    auto port = openPty(pty);
    port->close();
    port->close();  // twice is harmless

    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(port->read(buffer, 8), -1);
    EXPECT_EQ(port->write(buffer, 8), -1);
    EXPECT_FALSE(port->purge());
    EXPECT_FALSE(port->isOpen());

    DeviceContext context;
    // The context still refers to the closed port, so every function below meets the closed state
    // itself and must return its own failure value.
    context.port = port;
    context.address = 1;
    const auto start = Clock::now();
    EXPECT_EQ(ReadMeasurement(context).outcome, MeasurementResult::Outcome::NoAnswer);
    EXPECT_EQ(ReadModel(context), kModelFailure);
    EXPECT_EQ(ReadSerialNumber(context), kSerialFailure);
    EXPECT_EQ(ReadLowerLimit(context), kLimitFailure);
    EXPECT_EQ(ReadUpperLimit(context), kLimitFailure);
    EXPECT_EQ(WriteDeviceAddress(context, 5), -1);
    EXPECT_EQ(WriteBaudCode(context, 3), -1);
    EXPECT_EQ(Calibrate(CalibrationKind::Zero, context, [](CalibrationKind) { return true; }), 0);
    const ProbeResult probe = ProbeDevice(*port, 1);
    EXPECT_EQ(probe.outcome, ProbeResult::Outcome::NoAnswer);
    EXPECT_EQ(probe.text, "Error");
    // A single time-out would already break this bound: a 7-byte reply alone is allowed 30 + 30 *
    // 7 = 240 ms.
    EXPECT_LT(ElapsedMs(start), 100);  // no transaction waited for a reply
    // No byte may have reached the far end. Without `keep` the master would report a hang-up and
    // this would be empty whether or not something had been written.
    EXPECT_TRUE(pty.receive(1, Ms(100)).empty());
    ::close(keep);
}

}  // namespace

namespace {

TEST(PortLoss, HangUpEndsAWaitingReadAndReleasesTheDescriptor) {
    auto pty = std::make_unique<PtyPair>();
    auto port = openPty(*pty);
    // Counted with the pair and the port open, so the later comparison is relative and does not
    // depend on what else the process has open.
    const size_t withPort = OpenDescriptors();
    EXPECT_FALSE(port->lost());
    auto result = std::async(std::launch::async, [&] {
        uint8_t buffer[32];
        return port->read(buffer, 32);  // 990 ms unless the line goes
    });
    std::this_thread::sleep_for(Ms(50));
    const auto goneAt = Clock::now();
    // Closing the master is what hangs up the slave; the waiting read must notice it without
    // anyone calling close() on the port.
    pty->hangUp();
    ASSERT_EQ(result.wait_for(Ms(500)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
    EXPECT_LT(ElapsedMs(goneAt), 200);
    // lost() tells a vanished line from an ordinary close, and it must stay true after the
    // explicit close() at the end.
    EXPECT_TRUE(port->lost());
    EXPECT_FALSE(port->isOpen());
    // The port's descriptor and its wake-up descriptor are gone, the
    // master's too.
    EXPECT_EQ(OpenDescriptors(), withPort - 3);

    // Every later call ends at once, and no transaction retries.
    DeviceContext context;
    context.port = port;
    context.address = 1;
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port->write(&byte, 1), -1);
    EXPECT_EQ(port->read(&byte, 1), -1);
    EXPECT_EQ(ReadMeasurement(context).outcome, MeasurementResult::Outcome::NoAnswer);
    EXPECT_EQ(Calibrate(CalibrationKind::Zero, context, [](CalibrationKind) { return true; }), 0);
    // Covers all the calls above together, which leaves no room for one reply time-out or for
    // pauses between retries.
    EXPECT_LT(ElapsedMs(start), 50);
    port->close();  // harmless
    EXPECT_TRUE(port->lost());
}

TEST(PortLoss, HangUpEndsAWrite) {
    PtyPair pty;
    // At 300 bit/s the 32 bytes need 320 bits / 300 = 1067 ms, so the hang-up at 100 ms lands
    // while write() is still waiting for them to leave.
    auto port = openPty(pty, 300);
    std::thread gone([&] {
        std::this_thread::sleep_for(Ms(100));
        pty.hangUp();
    });
    const Bytes request(32, 0x55);  // a second on the wire at 300 bit/s
    const auto start = Clock::now();
    // The whole write fails even if the terminal had already accepted the bytes, because the line
    // went before their wire time was over.
    EXPECT_EQ(port->write(request.data(), request.size()), -1);
    gone.join();
    EXPECT_LT(ElapsedMs(start), 500);
    EXPECT_TRUE(port->lost());
}

// The request leaves the wire before the reply's time-out begins, and the
// time-out leaves room for the reply's own wire time.
TEST(SlowLine, WriteReturnsOnceTheRequestHasLeftTheWire) {
    PtyPair pty;
    auto port = openPty(pty, 600);
    const Bytes request(8, 0x11);  // 8 * 10 bits at 600 bit/s: 133 ms
    const auto start = Clock::now();
    EXPECT_EQ(port->write(request.data(), request.size()), 8);
    // 80 bits / 600 = 133.3 ms, and ElapsedMs cuts off the fraction, so 133 is the exact floor. A
    // pseudo-terminal does not pace bytes, so the wait has to come from the port.
    EXPECT_GE(ElapsedMs(start), 133);
    EXPECT_LT(ElapsedMs(start), 400);
    EXPECT_EQ(pty.receive(8, Ms(100)), request);
}

TEST(SlowLine, FastLineWriteDoesNotWait) {
    PtyPair pty;
    auto port = openPty(pty, 38400);
    const Bytes request(8, 0x11);
    const auto start = Clock::now();
    EXPECT_EQ(port->write(request.data(), request.size()), 8);
    // The same eight bytes take about 2 ms at 38400 bit/s.
    EXPECT_LT(ElapsedMs(start), 30);
}

struct TotalRow {
    uint32_t baud;
    size_t bytes;
    long long atLeastMs;
    long long atMostMs;
};

class ReadTotal : public ::testing::TestWithParam<TotalRow> {};

// Nobody answers, so the read lasts for its full total: 30 ms plus the larger of 30 ms per byte
// and twice the wire time. At 1200 bit/s 13 bytes take 108 ms, and twice that is below 390, so the
// usual total stands; at 300 bit/s 2 * 433 = 867 exceeds it.
TEST_P(ReadTotal, IsNeverShorterThanTwiceTheReplysWireTime) {
    PtyPair pty;
    auto port = openPty(pty, GetParam().baud);
    Bytes buffer(GetParam().bytes);
    const auto start = Clock::now();
    EXPECT_EQ(port->read(buffer.data(), buffer.size()), 0);
    EXPECT_GE(ElapsedMs(start), GetParam().atLeastMs);
    EXPECT_LE(ElapsedMs(start), GetParam().atMostMs);
}

INSTANTIATE_TEST_SUITE_P(Rates, ReadTotal,
                         ::testing::Values(TotalRow{1200, 13, 410,
                                                    600},  // 30 + 30 * 13 = 420, as ever
                                           TotalRow{300, 13, 880, 1100},    // 30 + 2 * 433
                                           TotalRow{110, 7, 1290, 1500}));  // 30 + 2 * 636

TEST(WireTime, CountsStartDataParityAndStopBits) {
    // Ten bits at 9600 bit/s are 1,041,666.7 ns; the fraction is cut off, not rounded.
    EXPECT_EQ(WireTime({9600, 8, 0, 0}, 1), std::chrono::nanoseconds(1'041'666));
    EXPECT_EQ(WireTime({1200, 7, 2, 2}, 12), std::chrono::milliseconds(110));  // 11 bits
    EXPECT_EQ(WireTime({0, 0, 0, 0}, 3), std::chrono::milliseconds(25));       // 1200, 8N1
    // One start bit, five data bits and one and a half stop bits make 7.5, which is counted as 8
    // whole bits per character.
    EXPECT_EQ(WireTime({300, 5, 0, 1}, 8), std::chrono::nanoseconds(8 * 8 * 1'000'000'000LL / 300));
}

// The per-byte total a driver that keeps the time-outs itself (Windows) is
// given: 30 ms from 1200 bit/s up, twice a character's wire time below.
TEST(ReadTotalMultiplier, KeepsThirtyUnlessTwiceACharacterIsLonger) {
    struct Row {
        LineSettings line;
        unsigned ms;
    };
    // Fractions round up, so the driver never gets less than twice a character: 33.3 becomes 34
    // and 66.7 becomes 67. The two rows at 110 agree because seven data bits plus parity fill the
    // same ten bits as eight without.
    for (const Row& row :
         {Row{{38400, 8, 0, 0}, 30}, Row{{1200, 8, 2, 2}, 30},  // 2 * 10 ms
          Row{{600, 8, 0, 0}, 34},                              // 2 * 16.7 ms
          Row{{300, 8, 0, 0}, 67}, Row{{110, 8, 0, 0}, 182}, Row{{110, 7, 1, 0}, 182}}) {
        EXPECT_EQ(ReadTotalMultiplierFor(row.line, 30), row.ms) << row.line.baudRate;
    }
}

// Open failures say why.
SerialPortError openError(const std::string& path) {
    std::vector<PortStep> reported;
    try {
        OpenSerialPort(9600, path, 8, 0, 0,
                       [&](const SerialPortError& e) { reported.push_back(e.step()); });
    } catch (const SerialPortError& e) {
        EXPECT_EQ(reported, std::vector<PortStep>{PortStep::Open});
        // Returned whole, so that callers can check the reason and the errno besides the step.
        return e;
    }
    ADD_FAILURE() << "opened " << path;
    // Only satisfies the return type; the failure is already recorded.
    return SerialPortError(PortStep::Purge);
}

struct ErrnoRow {
    int error;
    OpenFailure reason;
};

TEST(OpenReasons, EachErrnoHasItsReason) {
    // EWOULDBLOCK is what a non-blocking flock() gives when another holds the lock, and EBUSY what
    // open() gives on a terminal flagged exclusive, so both mean busy. EMFILE stands for errors
    // without a reason of their own.
    const ErrnoRow rows[] = {{EACCES, OpenFailure::NoAccess},   {EPERM, OpenFailure::NoAccess},
                             {EBUSY, OpenFailure::Busy},        {EWOULDBLOCK, OpenFailure::Busy},
                             {ENOENT, OpenFailure::NoSuchPort}, {ENODEV, OpenFailure::NoSuchPort},
                             {ENXIO, OpenFailure::NoSuchPort},  {ENOTTY, OpenFailure::NotAPort},
                             {EMFILE, OpenFailure::Other}};
    for (const ErrnoRow& row : rows) {
        EXPECT_EQ(OpenFailureForErrno(row.error), row.reason) << row.error;
    }
}

TEST(OpenReasons, MissingPortAndNotAPort) {
    const SerialPortError missing = openError("/dev/no-such-port-here");
    EXPECT_EQ(missing.reason(), OpenFailure::NoSuchPort);
    EXPECT_EQ(missing.systemError(), ENOENT);
    // /dev/null exists and can be opened, but it refuses terminal ioctls with ENOTTY. The failure
    // must still be reported as the Open step.
    const SerialPortError notAPort = openError("/dev/null");
    EXPECT_EQ(notAPort.reason(), OpenFailure::NotAPort);
    EXPECT_EQ(notAPort.systemError(), ENOTTY);
}

// Runs `child` in a process of its own; its exit status.
template <typename F>
int inChild(F&& child) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the remaining tests nor flushes output
    // buffers copied from the parent.
    if (pid == 0) {
        ::_exit(child());
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenReasons, UserWithoutAccess) {
    PtyPair pty;
    // Mode 0 does not stop root, so the attempt has to be made under another user.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
    // A user who is not root (here: nobody) and so is not let in.
    const int status = inChild([&] {
        // The group is changed first, since after setuid() the process may no longer do so. This
        // happens in a child because the test process could not become root again.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 10;
        }
        try {
            OpenSerialPort(9600, pty.slavePath(), 8, 0, 0);
        } catch (const SerialPortError& e) {
            // The exit status names the outcome: 10 if the user could not be changed, 11 for a
            // wrong reason or errno, 12 if the port opened.
            return e.reason() == OpenFailure::NoAccess && e.systemError() == EACCES ? 0 : 11;
        }
        return 12;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
