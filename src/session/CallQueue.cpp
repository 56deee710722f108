#include "session/CallQueue.h"

#include <QCoreApplication>
#include <QEvent>

void CallQueue::push(std::function<void()> call) {
    {
        std::lock_guard guard(mutex_);
        pending_.push_back(std::move(call));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool CallQueue::event(QEvent* event) {
    if (event->type() != QEvent::User) {
        return QObject::event(event);
    }
    // One at a time: a call that runs a nested event loop (a message box)
    // lets the later ones run there, still in order.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard guard(mutex_);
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
