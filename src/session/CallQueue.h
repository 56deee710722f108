#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

// Calls handed from any thread to the thread this object lives on, run
// there in the order they came. They wait in a queue of our own, under our
// own lock, and a bare event wakes the thread: what is handed over is
// ordered for every reader (ThreadSanitizer included), not only by Qt's
// queue, which it cannot see into. Calls still waiting when the object goes
// are dropped with it.
class CallQueue : public QObject {
  public:
    using QObject::QObject;
    void push(std::function<void()> call);

  protected:
    bool event(QEvent* event) override;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};
