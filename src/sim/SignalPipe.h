#pragma once

#include <initializer_list>

// Turns signals into bytes on a pipe, so the event loop sees them beside the
// line and stdin. One per process.
class SignalPipe {
  public:
    explicit SignalPipe(std::initializer_list<int> signals);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    int fd() const;
    // The next signal that arrived, or 0 when none is waiting.
    int take();
};
