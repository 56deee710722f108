/*
 * Carries signals from their handler to the event loop as single bytes holding the signal number.
 * The constructor makes the pipe before installing the handlers, so the handler finds a descriptor
 * to write to.
 */
#include "sim/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onSignal(int number) {
    // The handler can interrupt code that is about to read errno, so write() must not leave a
    // change behind.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signals) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : signals) {
        sigaction(number, &action, nullptr);
    }
}

SignalPipe::~SignalPipe() {
    // A late signal then writes to no descriptor rather than to a reused one.
    const int writeEnd = pipeFds[1];
    pipeFds[1] = -1;
    ::close(writeEnd);
    ::close(pipeFds[0]);
}

int SignalPipe::fd() const {
    return pipeFds[0];
}

int SignalPipe::take() {
    unsigned char byte = 0;
    // The pipe is non-blocking, so with no byte waiting read() fails at once and the result is 0.
    return ::read(pipeFds[0], &byte, 1) == 1 ? byte : 0;
}
