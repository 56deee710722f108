#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>

#include "line/PortReopener.h"
#include "link/SerialPort.h"

class PortView;
class Session;

// Makes `port`, opened with `line`, the session's port, remembering while
// its device node is there how to know the adapter again should it be
// unplugged.
void takeOpenedPort(Session& session, SerialPortPtr port, const LineSettings& line);

// A port that went away under the program (an adapter unplugged), and the
// looking for it that follows. Once the port is found lost, the session
// lets it go, the form shows no port and "Порт потерян", and every period
// the same port is looked for: its path, or the same adapter by its stable
// name. When it is there and opens with the line settings it had, it is the
// session's port again and the form shows it open, without a box; a port
// that is there but refuses to open (still busy, its permissions not yet
// set) is tried again at the next period.
//
// Main thread only; the look itself is a stat() or two. A network line's
// look is a connect, bounded at 5 s: it runs on a worker thread, one at a
// time, and its port is taken on the main thread.
class PortRecovery : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultPeriodMs = 1000;

    PortRecovery(Session& session, PortView& view, QObject* parent = nullptr);

    // The period of looking; tests shorten it. Takes effect at the next loss.
    void setPeriod(int milliseconds) { period_ = milliseconds; }
    bool looking() const { return timer_.isActive(); }

    // The session's port has been found lost: releases it and starts looking.
    // Does nothing without a port.
    void portLost();
    // Ends the looking: the user has closed the port or opens another.
    void stop();

  signals:
    // One period passed without the port (before it is looked for).
    void secondWithoutPort();
    // The port is open again, in the session.
    void portBack();
    // The looking ended without the port (stop()).
    void lookingEnded();

  private:
    void lookAgain();
    // The end of a look begun in round `round`; a look of an earlier round
    // (stopped, or lost again since) lets its port go.
    void looked(uint64_t round, PortReopener::Look look);

    Session& session_;
    PortView& view_;
    QTimer timer_;
    int period_ = kDefaultPeriodMs;
    std::shared_ptr<PortReopener> reopener_;
    uint64_t round_ = 0;
    bool lookUnderWay_ = false;
};
