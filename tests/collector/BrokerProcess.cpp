/*
 * Runs a mosquitto broker as a child process for one test. The constructor makes a temporary
 * folder, fills it with the password files, the certificates if TLS is asked for and the
 * configuration, then calls start(), which waits until the port accepts connections. stop() ends
 * the process but leaves folder, port and configuration in place, so a later start() brings the
 * broker back at the same URL. The destructor drops the process first and then deletes the folder.
 */
#include "collector/BrokerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void run(const std::string& path, const std::vector<std::string>& args) {
    const ProgramRun result = runProgram(path, args);
    if (result.status != 0) {
        throw std::runtime_error(path + " failed: " + result.err);
    }
}

// A file that cannot be opened reads as empty text, so log() also works before the broker has
// written its log.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose, and getsockname then tells which port it chose. The socket is
    // closed before the return, so that the broker can bind the port itself.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

BrokerProcess::BrokerProcess(const Options& options) : options_(options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-broker-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; afterwards
    // pattern is the real path.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    const std::string passwords = dir_ + "/passwords";
    run("/usr/bin/mosquitto_passwd", {"-c", "-b", passwords, options_.user, options_.password});
    passwordFile_ = dir_ + "/password";
    std::ofstream(passwordFile_) << options_.password << '\n';
    // Must come before the configuration is written, because this sets the caFile_ that goes into
    // it; without TLS caFile_ stays empty.
    if (options_.tls) {
        makeCertificates();
    }
    port_ = freeLoopbackPort();
    std::ofstream config(dir_ + "/mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\n"
           << "allow_anonymous false\n"
           << "password_file " << passwords << '\n'
           << "log_dest file " << dir_ << "/broker.log\n"
           << "log_type error\nlog_type warning\nlog_type notice\n"
           // Queued for an offline subscriber: every message of a test.
           << "max_queued_messages 1000000\n";
    if (::geteuid() == 0) {
        config << "user root\n";  // else it becomes "mosquitto", who cannot read our folder
    }
    if (options_.persistence) {
        config << "persistence true\n"
               << "persistence_location " << dir_ << "/\n";
    } else {
        config << "persistence false\n";
    }
    if (options_.tls) {
        config << "cafile " << caFile_ << '\n'
               << "certfile " << dir_ << "/server.crt\n"
               << "keyfile " << dir_ << "/server.key\n";
    }
    // Flushes the text to the file, which mosquitto reads as soon as start() runs it.
    config.close();
    start();
}

BrokerProcess::~BrokerProcess() {
    program_.reset();
    // With an error_code, remove_all reports a filesystem error instead of throwing it out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// A CA, and a server certificate it signs for 127.0.0.1 and localhost.
void BrokerProcess::makeCertificates() {
    const std::string openssl = "/usr/bin/openssl";
    caFile_ = dir_ + "/ca.crt";
    run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=vorn test CA", "-keyout", dir_ + "/ca.key", "-out", caFile_});
    run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                  dir_ + "/server.key", "-out", dir_ + "/server.csr"});
    std::ofstream(dir_ + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    run(openssl, {"x509", "-req", "-in", dir_ + "/server.csr", "-CA", caFile_, "-CAkey",
                  dir_ + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                  dir_ + "/server.ext", "-out", dir_ + "/server.crt"});
}

void BrokerProcess::start() {
    if (program_) {
        return;
    }
    program_ = std::make_unique<BackgroundProgram>(
        "/usr/sbin/mosquitto", std::vector<std::string>{"-c", dir_ + "/mosquitto.conf"});
    // Read now, because on failure program_ is gone before the message is put together.
    const pid_t pid = program_->pid();
    const bool up = waitUntil([this] { return accepts(port_); }, std::chrono::seconds(30));
    if (!up) {
        program_.reset();
        throw std::runtime_error("mosquitto (pid " + std::to_string(pid) +
                                 ") does not take connections on port " + std::to_string(port_) +
                                 ": " + log());
    }
}

void BrokerProcess::stop() {
    if (program_) {
        program_->stop(SIGTERM);
        program_.reset();
    }
}

std::string BrokerProcess::url() const {
    return std::string(options_.tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
}

std::string BrokerProcess::log() const {
    return readText(dir_ + "/broker.log") + (program_ ? program_->err() : std::string());
}
