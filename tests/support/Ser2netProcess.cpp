/*
 * Runs a real ser2net on a loopback port for as long as the object lives, with the given serial
 * device behind it. The constructor picks a free port, writes a config file, forks ser2net in the
 * foreground and returns only once the port accepts connections, so address_ can be used straight
 * away. Config, log and pid file lie in a folder of the object's own. The destructor ends the
 * process first and then removes that folder.
 */
#include "support/Ser2netProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A port nobody listens on now. ser2net binds it a moment later; another
// program taking it meanwhile makes the start fail, not the test pass.
uint16_t freeLoopbackPort() {
    // sin_port stays 0, so bind() lets the kernel pick a free port, and getsockname() reads back
    // which one.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        throw std::runtime_error("Ser2netProcess: no free loopback port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<std::string> Ser2netProcess::executable() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

Ser2netProcess::Ser2netProcess(const std::string& device, Mode mode, uint32_t baud, bool prompt) {
    const std::optional<std::string> program = executable();
    if (!program) {
        throw std::runtime_error("Ser2netProcess: not installed");
    }
    // An array, not a pointer to a literal, because mkdtemp() writes the chosen name into it.
    char templ[] = "/tmp/vorn-ser2net.XXXXXX";
    if (!::mkdtemp(templ)) {
        throw std::runtime_error("Ser2netProcess: mkdtemp failed");
    }
    dir_ = templ;
    const uint16_t port = freeLoopbackPort();
    const std::string config = dir_ + "/ser2net.yaml";
    const std::string pidFile = dir_ + "/ser2net.pid";
    const std::string tcp = prompt ? "tcp(nodelay)" : "tcp";
    // With prompt, Raw gives tcp(nodelay) and the other mode telnet(rfc2217),tcp(nodelay): the
    // telnet layer sits on the same TCP one.
    const std::string accepter = mode == Mode::Raw ? tcp : "telnet(rfc2217)," + tcp;
    {
        // This block ends before the fork, so the stream's destructor has written the file out
        // when ser2net reads it.
        std::ofstream out(config);
        // kickolduser: a master that reconnects takes the port from its own
        // dead connection.
        out << "connection: &line\n"
            << "  accepter: " << accepter << ",127.0.0.1," << port << "\n"
            << "  connector: serialdev," << device << "," << baud << "n81,local\n"
            << "  options:\n"
            << "    kickolduser: true\n";
        if (prompt) {
            out << "    chardelay: false\n";
        }
    }
    address_ = std::string(mode == Mode::Raw ? "socket" : "rfc2217") +
               "://127.0.0.1:" + std::to_string(port);
    const std::string log = dir_ + "/output.txt";
    pid_ = ::fork();
    if (pid_ == 0) {
        // The output goes to a file so that the constructor can quote it when the start fails.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        const int none = ::open("/dev/null", O_RDONLY);
        if (none >= 0) {
            ::dup2(none, STDIN_FILENO);
        }
        ::close_range(3, ~0U, 0);
        // -n: in the foreground, so the test owns it; -u: no lock files in
        // the system's folders.
        ::execl(program->c_str(), "ser2net", "-n", "-u", "-c", config.c_str(), "-P",
                pidFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        throw std::runtime_error("Ser2netProcess: fork failed");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!accepts(port)) {
        // A child that has ended is noticed and reaped here, without waiting out the 20 seconds.
        // For one still running waitpid() gives 0, and the next try comes 10 ms later.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_ || Clock::now() >= deadline) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            pid_ = -1;
            throw std::runtime_error("Ser2netProcess: did not start: " + text.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Ser2netProcess::~Ser2netProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // SIGTERM gives ser2net up to 5 seconds to close by itself; then SIGKILL, which cannot be
        // ignored, is followed by a blocking wait. Either way the child is reaped and leaves no
        // zombie.
        while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}
