#include "session/QueuedLine.h"

#include <QCoreApplication>
#include <QEvent>

QueuedLine::QueuedLine(QObject* parent) : QObject(parent) {}

QueuedLine::~QueuedLine() {
    owner_.stop();
}

void QueuedLine::post(std::function<void()> call) {
    {
        std::lock_guard guard(pendingMutex_);
        pending_.push_back(std::move(call));
    }
    // A bare event: nothing of the call travels inside Qt's queue, and a
    // call still pending when this object goes is dropped with it.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool QueuedLine::event(QEvent* event) {
    if (event->type() != QEvent::User) {
        return QObject::event(event);
    }
    // One at a time: a call that runs a nested event loop (a message box)
    // lets the later ones run there, still in order.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard guard(pendingMutex_);
            if (pending_.empty()) {
                break;
            }
            call = std::move(pending_.front());
            pending_.pop_front();
        }
        call();
    }
    return true;
}

void QueuedLine::Events::polled(const PollReport& report) {
    QueuedLine* line = &line_;
    line_.post([line, report] { emit line->polled(report); });
}

void QueuedLine::Events::portLost(const SerialPortPtr& port) {
    QueuedLine* line = &line_;
    line_.post([line, port] { emit line->portLost(port); });
}
