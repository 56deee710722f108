#pragma once

#include <cstdint>
#include <string>

// Where the simulator's line meets its client: a pseudo-terminal, or a TCP
// server in front of the line as a serial device server is.
class ServedLine {
  public:
    virtual ~ServedLine() = default;

    // The line is there (not unplugged, or the server listening).
    virtual bool plugged() const = 0;
    // Where requests come from and replies go, non-blocking; -1 when nobody
    // can be served now.
    virtual int fd() const = 0;
    // A further descriptor to watch, with accept() to call once it is
    // readable; -1 when none.
    virtual int acceptFd() const { return -1; }
    // Takes a new client; a text for the log, empty when nothing happened.
    virtual std::string accept() { return {}; }
    // The client's end has gone (read() gave 0 or an error). True when the
    // line now waits for a client of its own (a TCP server); false when it
    // stays as it is and is looked at again later (a pseudo-terminal).
    virtual bool clientGone() { return false; }
    // The rate the client has set on its side; 0 when it cannot be told.
    virtual uint32_t clientRate() const = 0;

    virtual void unplug() = 0;
    // Throws when the line cannot be made again; nothing happens while plugged in.
    virtual void replug() = 0;
    // What a client opens: the pseudo-terminal's path, or the server's address.
    virtual std::string address() const = 0;
    // A control command for the server in front of the line; false when it
    // is not one of its own and the line's loop should take it.
    virtual bool command(const std::string& text) {
        (void)text;
        return false;
    }
};
