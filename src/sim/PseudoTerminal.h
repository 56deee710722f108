#pragma once

#include <optional>
#include <string>

#include "sim/LineFormat.h"
#include "sim/ServedLine.h"

// The master side of a new pseudo-terminal; the slave side is the line that
// clients open. The master stays open for the life of the object, so clients
// may come and go.
class PseudoTerminal {
  public:
    // Throws std::system_error when the system has no pseudo-terminal to give.
    explicit PseudoTerminal(const LineFormat& line);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Non-blocking.
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

  private:
    int master_ = -1;
    std::string slavePath_;
};

// A symbolic link to the line, made at once (replacing a stale link left by
// an earlier run, never another kind of file) and removed again by the
// destructor if it still points to the line.
class LineLink {
  public:
    // Throws UsageError when `path` cannot be made.
    LineLink(std::string path, std::string target);
    ~LineLink();
    LineLink(const LineLink&) = delete;
    LineLink& operator=(const LineLink&) = delete;

  private:
    std::string path_;
    std::string target_;
};

// The line as the server sees it: a pseudo-terminal that can be unplugged,
// as a USB adapter is (its master side closed, so the client's side hangs up
// and its path goes, and the link with it), and plugged in again: a new
// pseudo-terminal, at the same link.
class PluggableLine final : public ServedLine {
  public:
    // Plugged in at once. Throws as PseudoTerminal and LineLink do.
    PluggableLine(const LineFormat& line, std::string linkPath);

    bool plugged() const override { return terminal_.has_value(); }
    // Non-blocking; -1 while unplugged.
    int masterFd() const { return terminal_ ? terminal_->masterFd() : -1; }
    int fd() const override { return masterFd(); }
    uint32_t clientRate() const override;
    // The current line's path; the last one while unplugged.
    const std::string& slavePath() const { return slavePath_; }
    std::string address() const override { return slavePath_; }

    void unplug() override;
    // Throws as the constructor does; nothing happens while plugged in.
    void replug() override;

  private:
    LineFormat line_;
    std::string linkPath_;
    std::string slavePath_;
    std::optional<PseudoTerminal> terminal_;
    std::optional<LineLink> link_;
};
