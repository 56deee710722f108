/*
 * Starts other programs for the tests and hands back what they printed and, for most, how they
 * ended. Three of the run functions share runProgramWith(), which forks, collects both output
 * pipes against one deadline and reaps the child; they differ mainly in what becomes its stdin.
 * BackgroundProgram instead lets the program run beside the test, with its output in files that
 * can be read meanwhile, and keeps the pid until the child is reaped. A child that cannot be
 * executed ends with status 127.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Reads what `fd` has; false once it has ended.
bool drainInto(int fd, std::string& text) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // 0 is the end of the pipe and gives false, as does a real error. An interrupted read, or one
    // with nothing to give yet, means try again later.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// runProgram(), with stdin the terminal `terminal` names, or `input`, when given.
ProgramRun runProgramWith(const std::string& path, const std::vector<std::string>& args,
                          int interruptAfterLines, std::chrono::milliseconds timeout,
                          const char* terminal, int input = -1);

}  // namespace

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      int interruptAfterLines, std::chrono::milliseconds timeout) {
    return runProgramWith(path, args, interruptAfterLines, timeout, nullptr);
}

ProgramRun runProgramWithInput(const std::string& path, const std::vector<std::string>& args,
                               const std::string& input, std::chrono::milliseconds timeout) {
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
    // copy of the write end would keep the child from seeing the end of its input.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return {};
    }
    // Small enough for the pipe's buffer: written whole before the start.
    const bool written =
        ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(in[1]);
    // The write end is closed by now, so the program finds the end of file right after `input`.
    // After a short write it is not started and the status stays -1.
    ProgramRun run;
    if (written) {
        run = runProgramWith(path, args, 0, timeout, nullptr, in[0]);
    }
    ::close(in[0]);
    return run;
}

ProgramRun runProgramOnTerminal(const std::string& path, const std::vector<std::string>& args,
                                const std::string& typed, std::chrono::milliseconds timeout) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) {
            ::close(master);
        }
        return {};
    }
    const std::string terminal = ::ptsname(master);
    // The terminal keeps what is typed until the program reads its line.
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        ::close(master);
        return {};
    }
    // The master has to stay open during the run: closing it would hang up the program's terminal.
    ProgramRun run = runProgramWith(path, args, 0, timeout, terminal.c_str());
    ::close(master);
    return run;
}

namespace {

ProgramRun runProgramWith(const std::string& path, const std::vector<std::string>& args,
                          int interruptAfterLines, std::chrono::milliseconds timeout,
                          const char* terminal, int input) {
    ProgramRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    // Only system calls from here to execv(). dup2() leaves descriptors 0 to 2 without
    // close-on-exec, so they survive it while the rest are closed. _exit() ends a child that could
    // not start without running the parent's exit handlers or flushing its copied buffers.
    if (pid == 0) {
        int in = input;
        if (terminal) {
            // A session of its own, so the terminal becomes its controlling one.
            ::setsid();
            in = ::open(terminal, O_RDWR);
        } else if (in < 0) {
            in = ::open("/dev/null", O_RDONLY);
        }
        ::dup2(in, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }

    const auto deadline = Clock::now() + timeout;
    bool outOpen = true;
    bool errOpen = true;
    bool interrupted = false;
    bool killed = false;
    // Both pipes are served in one loop because a program blocks once a pipe nobody reads is full.
    // A pipe ends only when every holder of its write end, the program's own children included,
    // has closed it.
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // poll() skips entries with a negative descriptor. An ended pipe left in the set would
        // report a hang-up each time and turn the loop into a busy one.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        if (outOpen && fds[0].revents) {
            outOpen = drainInto(out[0], run.out);
        }
        if (errOpen && fds[1].revents) {
            errOpen = drainInto(err[0], run.err);
        }
        // Only line breaks count: with interruptAfterLines 2, a second line still without its
        // break does nothing yet. SIGINT is sent once, and reading goes on, so output after the
        // signal is kept.
        if (interruptAfterLines > 0 && !interrupted &&
            std::count(run.out.begin(), run.out.end(), '\n') >= interruptAfterLines) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout is told as -1, not as the 128 + 9 = 137 that SIGKILL would give; a program ended
    // by SIGINT gives 130.
    if (killed) {
        run.status = -1;
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.status = 128 + WTERMSIG(status);
    }
    return run;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
    // mkdtemp() writes the chosen name over the X's, so it needs a string it may change. If it
    // fails, the destructor finds nothing to stop or remove.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    dir_ = pattern;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Made before the fork: the child of a threaded test may not allocate.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view setting(*e);
        // Only names are compared: "LANG=C" in env drops an inherited "LANG=de" but not
        // "LANGUAGE=de". For a NAME alone find() gives npos, and the whole text is the name.
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& own) {
            const size_t name = own.find('=');
            return setting.substr(0, setting.find('=')) == std::string_view(own).substr(0, name);
        });
        if (!replaced) {
            envp.push_back(*e);
        }
    }
    for (const std::string& own : env) {
        if (own.find('=') != std::string::npos) {  // a NAME alone only removes it
            envp.push_back(const_cast<char*>(own.c_str()));
        }
    }
    envp.push_back(nullptr);
    const std::string out = dir_ + "/out";
    const std::string err = dir_ + "/err";
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

// The program is ended before its folder goes, so it cannot write there any more. The error_code
// form of remove_all() keeps a failed removal from throwing out of the destructor.
BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0) {
        stop(SIGKILL);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

int BackgroundProgram::stop(int signal) {
    // This guard matters beyond the repeated call: kill() with pid -1 would signal every process
    // the test is allowed to signal. A program already reaped gives its stored status.
    if (pid_ <= 0) {
        return status_;
    }
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may go to another process, so it is forgotten at once.
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

int BackgroundProgram::waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Looks every 50 ms without blocking, so a timeout of 0 means one look. At the deadline pid_
    // is kept, and the caller can wait again or call stop().
    while (pid_ > 0) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (Clock::now() >= deadline) {
            return -1;
        } else {
            ::usleep(50'000);
        }
    }
    return status_;
}

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string BackgroundProgram::err() const {
    return fileText(dir_ + "/err");
}

std::string BackgroundProgram::out() const {
    return fileText(dir_ + "/out");
}

// Both texts are empty when a pipe or terminal cannot be made, the same as for a program that
// printed nothing.
std::pair<std::string, std::string> runWithStderrOnTerminal(const std::string& path,
                                                            const std::vector<std::string>& args) {
    int terminal = -1;
    int toParent[2];
    if (::pipe(toParent) != 0) {
        return {};
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return {};
    }
    terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toParent[1], STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(toParent[1]);
    ::close(terminal);
    std::string out;
    std::string err;
    char buffer[4096];
    // The terminal ends (EIO) once the program has gone.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<size_t>(n));
    }
    for (ssize_t n; (n = ::read(toParent[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ::close(toParent[0]);
    return {out, err};
}
