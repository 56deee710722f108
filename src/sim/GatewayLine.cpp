/*
 * Runs a simulated network gateway on its own thread, between TCP clients and one end of a socket
 * pair whose other end serves as the serial line. In the Telnet mode bytes pass straight through
 * in both directions. In the Modbus TCP mode readClient() queues requests, startNext() puts one at
 * a time on the line, readLine() collects the reply and finish() turns it into an answer or an
 * exception. Other threads steer it by posting text commands under a mutex and waking the poll
 * loop through an eventfd; clients, queue and exchange state belong to the gateway's thread and
 * need no lock.
 */
#include "sim/GatewayLine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "link/ModbusFrame.h"
#include "link/ModbusTcpPort.h"
#include "sim/TcpLine.h"
#include "sim/UsageError.h"

namespace {

// Silence after a reply's last byte that ends it when its length cannot be
// told from its first bytes.
constexpr std::chrono::milliseconds kReplyGap{50};

constexpr uint8_t kBroadcast = 0;
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kPathUnavailable = 0x0A;
constexpr uint8_t kTargetNoResponse = 0x0B;
constexpr uint8_t kFunctionReportId = 17;

// A reply's whole length once its first bytes tell it; 0 when they do not.
size_t replyLength(const std::vector<uint8_t>& reply) {
    if (reply.size() < 2) {
        return 0;
    }
    const uint8_t function = reply[1];
    if (function & kExceptionFlag) {
        // An exception reply is address, flagged function, code and two CRC bytes, whatever the
        // function was.
        return 5;
    }
    switch (function) {
        case 3:
        case 4:
        case kFunctionReportId:
            // The third byte counts the data, with three bytes before it and two of CRC after: a
            // reply carrying two registers has count 4 and is 9 bytes long. Until that byte
            // arrives the length stays unknown.
            return reply.size() >= 3 ? 5u + reply[2] : 0u;
        case 5:
        case 6:
        case 15:
        case 16:
            return 8;
        default:
            return 0;
    }
}

std::optional<uint8_t> addressIn(const std::string& value) {
    unsigned address = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), address);
    // The end check refuses trailing text, so "12x" fails as a whole instead of passing as 12; "0"
    // and "248" fall outside the range.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        address < 1 || address > 247) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(address);
}

void writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // The descriptors are non-blocking, so a send may take part of the bytes and the loop
        // carries on from there. MSG_NOSIGNAL turns a closed peer into an error return; without it
        // SIGPIPE could end the process.
        const ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // A client that reads nothing for a second loses what it was sent.
            if (::poll(&p, 1, 1000) > 0) {
                continue;
            }
        }
        return;
    }
}

}  // namespace

GatewayLine::GatewayLine(Kind kind, std::string host, uint16_t port, const LineFormat& line,
                         bool echo, const SimLog& log)
    : kind_(kind), host_(std::move(host)), port_(port), line_(line), echo_(echo), log_(log) {
    listener_ = ListenTcp(host_, port_);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(listener_);
        throw std::runtime_error("socketpair failed");
    }
    lineFd_ = pair[0];
    gatewayFd_ = pair[1];
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts last because run() uses the listener, the socket pair and the wake
    // descriptor from its first pass.
    thread_ = std::thread([this] { run(); });
}

GatewayLine::~GatewayLine() {
    // The leading control byte keeps internal commands apart from the words command() accepts. The
    // join must come before the closes, since the thread polls these descriptors until it stops.
    post("\x01quit");
    thread_.join();
    for (const Client& client : clients_) {
        ::close(client.fd);
    }
    for (const int fd : {listener_, lineFd_, gatewayFd_, wakeFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string GatewayLine::address() const {
    return ServedAddress(kind_ == Kind::ModbusTcp ? "modbus-tcp" : "rfc2217", host_, port_);
}

void GatewayLine::post(std::string text) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(text));
        // Counting under the same lock as the push gives the command a position in the sequence,
        // which postAndWait() compares with done_.
        ++posted_;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
}

void GatewayLine::postAndWait(std::string text) {
    post(std::move(text));
    std::unique_lock lock(mutex_);
    // If another thread posts in between, this count includes that command too, so the wait may
    // last longer but cannot end before our own command is taken. With posted_ at 5 and done_ at
    // 3, it waits until done_ reaches 5.
    const uint64_t mine = posted_;
    taken_.wait(lock, [&] { return done_ >= mine; });
}

// Both return once done, so a client sees the gateway away, or back, at once.
void GatewayLine::unplug() {
    plugged_ = false;
    postAndWait("\x01unplug");
}

void GatewayLine::replug() {
    // Listening happens on the caller's thread, so an exception from it reaches the caller while
    // plugged_ is still false and nothing has been posted.
    const int listener = ListenTcp(host_, port_);
    {
        std::lock_guard lock(mutex_);
        nextListener_ = listener;
    }
    postAndWait("\x01replug");
    plugged_ = true;
}

bool GatewayLine::command(const std::string& text) {
    if (text == "disconnect" || text == "stall" || text == "unstall") {
        post(text);
        return true;
    }
    if (kind_ != Kind::ModbusTcp) {
        return false;
    }
    if (text == "stale" || text == "refuse17" || text == "accept17") {
        post(text);
        return true;
    }
    for (const char* verb : {"nopath ", "path "}) {
        if (text.starts_with(verb)) {
            // The address is checked here because takeCommands() dereferences addressIn() without
            // testing it. A bad address still returns true: the verb was recognised and the error
            // has been logged.
            if (!addressIn(text.substr(std::string(verb).size()))) {
                log_.line("ERROR bad address in command: " + text);
            } else {
                post(text);
            }
            return true;
        }
    }
    return false;
}

void GatewayLine::takeCommands() {
    uint64_t count = 0;
    // The wake counter is cleared before the queue is swapped. In the reverse order, a command
    // posted between the two steps would lose its wake-up and sit in the queue until something
    // else woke the loop.
    [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
    std::deque<std::string> commands;
    {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
    }
    struct Done {
        GatewayLine& line;
        size_t count;
        // The count is added when the function is left, after the whole batch has run, so a waiter
        // in unplug() or replug() resumes with the effects in place. An exception on the way out
        // releases waiters as well.
        ~Done() {
            std::lock_guard lock(line.mutex_);
            line.done_ += count;
            line.taken_.notify_all();
        }
    } done{*this, commands.size()};
    for (const std::string& text : commands) {
        if (text == "\x01quit") {
            stopping_ = true;
        } else if (text == "\x01unplug") {
            while (!clients_.empty()) {
                // Dropping from the back avoids shifting the remaining clients, and dropClient()
                // also takes their queued requests away.
                dropClient(clients_.size() - 1);
            }
            inFlight_.reset();
            if (listener_ >= 0) {
                ::close(listener_);
                listener_ = -1;
            }
        } else if (text == "\x01replug") {
            std::lock_guard lock(mutex_);
            if (listener_ >= 0) {
                ::close(listener_);
            }
            // The exchange leaves -1 behind, so the descriptor has a single owner and a later
            // replug cannot pick it up again.
            listener_ = std::exchange(nextListener_, -1);
        } else if (text == "disconnect") {
            if (!clients_.empty()) {
                log_.line("DISCONNECT");
            }
            while (!clients_.empty()) {
                dropClient(clients_.size() - 1);
            }
        } else if (text == "stall" || text == "unstall") {
            stalled_ = text == "stall";
            log_.line(stalled_ ? "STALL" : "UNSTALL");
        } else {
            if (text == "stale") {
                stale_ = true;
            } else if (text == "refuse17" || text == "accept17") {
                refuse17_ = text == "refuse17";
            } else if (text.starts_with("nopath ")) {
                noPath_.insert(*addressIn(text.substr(7)));
            } else if (text.starts_with("path ")) {
                noPath_.erase(*addressIn(text.substr(5)));
            }
            log_.line("GATEWAY " + text);
        }
    }
}

void GatewayLine::takeClient() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // Replies are small, and without this option the kernel could hold one back while waiting for
    // an earlier one to be acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool replaced = false;
    if (kind_ == Kind::Rfc2217) {
        // One client has the port, as on a device server.
        replaced = !clients_.empty();
        while (!clients_.empty()) {
            dropClient(clients_.size() - 1);
        }
    }
    Client client;
    client.fd = fd;
    client.id = nextClient_++;
    clients_.push_back(std::move(client));
    log_.line(replaced ? "CONNECT (the earlier client dropped)" : "CONNECT");
}

void GatewayLine::dropClient(size_t index) {
    const uint64_t id = clients_[index].id;
    ::close(clients_[index].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    // Queued requests go with their client so they do not occupy the line. One already in flight
    // stays there, since the device may still answer it; answer() then finds no client with that
    // id and discards the result.
    std::erase_if(queue_, [id](const Request& r) { return r.client == id; });
}

void GatewayLine::readClient(size_t index) {
    uint8_t buffer[1024];
    const ssize_t n = ::recv(clients_[index].fd, buffer, sizeof buffer, 0);
    // This also covers a descriptor number reused within one pass: a client dropped by a command
    // and one accepted right after may share it, and the new socket simply has nothing to read
    // yet.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        dropClient(index);
        log_.line("DISCONNECT");
        return;
    }
    Client& client = clients_[index];
    const std::span bytes(buffer, static_cast<size_t>(n));
    if (kind_ == Kind::Rfc2217) {
        std::vector<uint8_t> data;
        std::vector<uint8_t> reply;
        client.telnet.feed(bytes, data, reply);
        if (const std::optional<uint32_t> rate = client.telnet.rate(); rate && *rate != rate_) {
            rate_ = *rate;
            log_.line("RATE " + std::to_string(*rate));
        }
        writeAll(client.fd, reply);
        writeAll(gatewayFd_, data);
        return;
    }
    client.in.insert(client.in.end(), bytes.begin(), bytes.end());
    // One read may bring several requests or part of one. Complete frames are queued in order, and
    // an incomplete tail stays in the client's buffer for the next read.
    for (;;) {
        const std::optional<MbapHeader> header = ParseMbapHeader(client.in);
        if (!header) {
            return;
        }
        if (!PlausibleMbap(*header)) {
            // A gateway cannot find the next frame in such a stream.
            dropClient(index);
            log_.line("DISCONNECT (not MBAP)");
            return;
        }
        // The length field counts the unit byte, which is already part of the header, hence the
        // minus one. A five-byte PDU has length 6, so with the seven-byte MBAP header the frame is
        // 12 bytes.
        const size_t whole = kMbapHeaderLength - 1 + header->length;
        if (client.in.size() < whole) {
            return;
        }
        Request request;
        request.client = client.id;
        request.transaction = header->transaction;
        request.unit = header->unit;
        request.pdu.assign(client.in.begin() + kMbapHeaderLength,
                           client.in.begin() + static_cast<std::ptrdiff_t>(whole));
        queue_.push_back(std::move(request));
        client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(whole));
    }
}

void GatewayLine::readLine() {
    uint8_t buffer[1024];
    for (;;) {
        const ssize_t n = ::read(gatewayFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The socket is non-blocking, so an emptied buffer also ends the loop here.
        if (n <= 0) {
            return;
        }
        const std::span bytes(buffer, static_cast<size_t>(n));
        if (kind_ == Kind::Rfc2217) {
            std::vector<uint8_t> out;
            TelnetServerSide::escape(bytes, out);
            for (const Client& client : clients_) {
                writeAll(client.fd, out);
            }
            continue;
        }
        if (!inFlight_) {
            continue;  // nothing asked: a late reply the gateway has given up
        }
        // On an echoing line our own request comes back first and must not be taken for the reply.
        // After an eight-byte request, a read of 13 bytes skips 8 and keeps 5; an echo split over
        // several reads is counted down through echoLeft.
        size_t skip = std::min(inFlight_->echoLeft, bytes.size());
        inFlight_->echoLeft -= skip;
        inFlight_->reply.insert(inFlight_->reply.end(), bytes.begin() + skip, bytes.end());
        // Echo bytes do not set the time, because deadline() would then switch from the answer
        // limit to the short reply gap before the device had answered.
        if (bytes.size() > skip) {
            inFlight_->lastByte = Clock::now();
        }
    }
}

GatewayLine::Clock::duration GatewayLine::requestSilence() const {
    // 3.5 characters, and 1.75 ms at the fast rates.
    return std::max<Clock::duration>(std::chrono::ceil<Clock::duration>(line_.wireTime(7) / 2),
                                     std::chrono::microseconds(1750));
}

void GatewayLine::startNext(Clock::time_point now) {
    // One request at a time holds the line. The loop repeats for requests answered here without
    // using it, so a refused one does not delay the next until another wake-up.
    while (!inFlight_ && !queue_.empty()) {
        if (quietFrom_ && now < *quietFrom_ + requestSilence()) {
            return;  // deadline() wakes the loop when the silence is kept
        }
        Request request = std::move(queue_.front());
        queue_.pop_front();
        if (request.pdu.empty()) {
            continue;
        }
        if (noPath_.contains(request.unit)) {
            exception(request, kPathUnavailable);
            continue;
        }
        if (refuse17_ && request.pdu[0] == kFunctionReportId) {
            exception(request, kIllegalFunction);
            continue;
        }
        InFlight flight;
        flight.rtu = RtuFromPdu(request.unit, request.pdu);
        // The limit starts once the request has had time to leave: eight ten-bit characters at
        // 9600 bit/s take about 8.3 ms, so the device has until roughly 208 ms from now.
        flight.deadline = now +
                          std::chrono::ceil<Clock::duration>(line_.wireTime(flight.rtu.size())) +
                          kAnswerLimit;
        flight.echoLeft = echo_ ? flight.rtu.size() : 0;
        if (request.unit == kBroadcast) {
            // Nobody answers; the line is the gateway's again after the request.
            flight.deadline =
                now + std::chrono::ceil<Clock::duration>(line_.wireTime(flight.rtu.size())) +
                kReplyGap;
        }
        // The move comes after the last use of the unit and PDU above; from here on finish() reads
        // them from the flight.
        flight.request = std::move(request);
        writeAll(gatewayFd_, flight.rtu);
        inFlight_ = std::move(flight);
    }
}

std::optional<GatewayLine::Clock::time_point> GatewayLine::deadline() const {
    if (!inFlight_) {
        if (!queue_.empty() && quietFrom_) {
            return *quietFrom_ + requestSilence();
        }
        return std::nullopt;
    }
    // Before the first reply byte the overall limit counts; after it, the gap since the latest
    // byte does, so a slow reply that keeps coming may run past the limit. run() sleeps until this
    // moment and finish() tests against it.
    return inFlight_->lastByte ? *inFlight_->lastByte + kReplyGap : inFlight_->deadline;
}

void GatewayLine::finish(Clock::time_point now) {
    if (!inFlight_) {
        return;
    }
    const size_t length = replyLength(inFlight_->reply);
    const bool whole = length > 0 && inFlight_->reply.size() >= length;
    const std::optional<Clock::time_point> due = deadline();
    // A reply of known length ends the exchange at once; anything else waits for its time to run
    // out. Function 3 with count 4 is finished at the ninth byte, without the 50 ms gap.
    if (!whole && due && now < *due) {
        return;
    }
    InFlight flight = std::move(*inFlight_);
    inFlight_.reset();
    // With no reply at all, the silence is counted from the moment the exchange was given up.
    quietFrom_ = flight.lastByte.value_or(now);
    if (flight.request.unit == kBroadcast) {
        return;
    }
    std::vector<uint8_t>& reply = flight.reply;
    if (whole) {
        // Bytes beyond the known length are cut off, since the CRC is looked for at the end of the
        // reply.
        reply.resize(length);
    }
    if (reply.empty() || !PassesReplyTest(reply)) {
        exception(flight.request, kTargetNoResponse);
        return;
    }
    // The address and the two CRC bytes are stripped to leave the PDU. The unit is taken from the
    // reply itself, so an answer from another address shows up as such at the client.
    answer(flight.request, std::vector<uint8_t>(reply.begin() + 1, reply.end() - 2), reply[0]);
}

void GatewayLine::exception(const Request& request, uint8_t code) {
    log_.line("EXCEPTION " + std::to_string(request.unit) + " " + std::to_string(code));
    // The flag marks the requested function as failed: function 3 comes back as 0x83, followed by
    // the code. The PDU must not be empty here, which startNext() ensures by skipping empty ones.
    answer(request, {static_cast<uint8_t>(request.pdu[0] | kExceptionFlag), code}, request.unit);
}

void GatewayLine::answer(const Request& request, std::vector<uint8_t> pdu, uint8_t unit) {
    // The search goes by id, not by descriptor or index: descriptors are reused and indexes shift,
    // and either could hand the reply to a different client.
    const auto client = std::find_if(clients_.begin(), clients_.end(),
                                     [&](const Client& c) { return c.id == request.client; });
    if (client == clients_.end()) {
        return;  // gone while its request was on the line
    }
    const std::vector<uint8_t> rtu = RtuFromPdu(unit, pdu);
    // The order stays pending until a client that has had an earlier reply is answered, so a first
    // reply does not use it up.
    if (stale_ && !client->lastReply.empty()) {
        // The reply before again, under its own id, as a gateway sends one
        // that came late from the line.
        stale_ = false;
        log_.line("STALE " + std::to_string(client->lastTransaction));
        writeAll(client->fd, MbapFromRtu(client->lastReply, client->lastTransaction));
    }
    writeAll(client->fd, MbapFromRtu(rtu, request.transaction));
    client->lastReply = rtu;
    client->lastTransaction = request.transaction;
}

void GatewayLine::run() {
    while (!stopping_) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({gatewayFd_, POLLIN, 0});
        // Zero can stand for "no listener" because that slot belongs to the wake descriptor.
        const size_t listenerIndex = listener_ >= 0 ? fds.size() : 0;
        if (listener_ >= 0) {
            fds.push_back({listener_, POLLIN, 0});
        }
        const size_t firstClient = fds.size();
        // A stalled gateway takes connections and never reads them.
        if (!stalled_) {
            for (const Client& client : clients_) {
                fds.push_back({client.fd, POLLIN, 0});
            }
        }
        int timeout = -1;
        if (const std::optional<Clock::time_point> due = deadline()) {
            // Rounding up keeps poll from returning a fraction of a millisecond early and spinning
            // with a zero timeout. A moment already past becomes 0, not a negative value, which
            // would mean waiting without limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            log_.line("ERROR gateway poll failed");
            return;
        }
        if (fds[0].revents) {
            takeCommands();
        }
        if (fds[1].revents) {
            readLine();
        }
        // The listener is tested again because a command taken just above may have closed it.
        if (listenerIndex != 0 && fds[listenerIndex].revents && listener_ >= 0) {
            takeClient();
        }
        // If a command has just ended the stall, no client was polled in this pass and the list
        // stays empty; they are read from the next pass on. A stall stops just the reading:
        // requests already queued are still served below.
        if (!stalled_) {
            // By descriptor: a client dropped meanwhile shifts the others.
            std::vector<uint64_t> readable;
            for (size_t k = firstClient; k < fds.size(); ++k) {
                if (fds[k].revents) {
                    readable.push_back(static_cast<uint64_t>(fds[k].fd));
                }
            }
            for (const uint64_t fd : readable) {
                const auto at = std::find_if(
                    clients_.begin(), clients_.end(),
                    [fd](const Client& c) { return static_cast<uint64_t>(c.fd) == fd; });
                if (at != clients_.end()) {
                    readClient(static_cast<size_t>(at - clients_.begin()));
                }
            }
        }
        const Clock::time_point now = Clock::now();
        // Finishing comes first so that a line freed now can take the next request in the same
        // pass, provided its silence has already been kept.
        finish(now);
        startNext(now);
    }
}
