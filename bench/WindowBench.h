#pragma once

// What the benchmarks of the real window share: the run's own settings, a
// wait that keeps the event loop turning, and the probe of the window
// thread's longest block.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>

// Made before the application: offscreen without a display, and settings of
// this run only, so the window's start-up opens no port of the user's.
class BenchSettings {
  public:
    BenchSettings() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            qEnvironmentVariableIsEmpty("DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        qputenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit());
    }
    // Once the application exists.
    void apply() const {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.path());
    }

  private:
    QTemporaryDir folder_;
};

// Runs the event loop until `condition` holds; false at the deadline.
inline bool runUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return condition();
}

// A 1 ms timer on the main thread; the longest gap between two of its runs
// is the longest the thread was blocked.
class LoopGapProbe {
  public:
    LoopGapProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) {
                longest_ = std::max(longest_, now - last_);
            }
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        timer_.start(1);
    }
    void stop() { timer_.stop(); }
    double longestMs() const { return static_cast<double>(longest_) / 1e6; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

// Runs the event loop for `ms` with the probe going; the longest gap.
inline double longestLoopGap(int ms) {
    LoopGapProbe probe;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    probe.start();
    loop.exec();
    return probe.longestMs();
}
