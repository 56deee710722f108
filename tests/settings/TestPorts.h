#pragma once

#include <QProcess>
#include <QString>

// A pseudo-terminal that stands for a free serial port: its slave side is
// the port's path; the master side stays open for the test's length.
class PseudoTerminalPort {
  public:
    PseudoTerminalPort();
    ~PseudoTerminalPort();
    PseudoTerminalPort(const PseudoTerminalPort&) = delete;
    PseudoTerminalPort& operator=(const PseudoTerminalPort&) = delete;

    const QString& path() const { return path_; }

  private:
    int master_ = -1;
    QString path_;
};

// Another program holding a port: flock(1) keeps it open under the same
// exclusive lock the program's own ports take. Returns from the
// constructor once the lock is held (or throws at a deadline).
class PortHolder {
  public:
    explicit PortHolder(const QString& path);
    ~PortHolder();

  private:
    QProcess process_;
};
