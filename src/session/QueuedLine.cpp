#include "session/QueuedLine.h"

#include <QMetaObject>

QueuedLine::QueuedLine(QObject* parent) : QObject(parent) {}

QueuedLine::~QueuedLine() {
    owner_.stop();
}

void QueuedLine::post(std::function<void()> call) {
    // With this object as the context, a call still queued when it goes is
    // dropped with it.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void QueuedLine::Events::polled(const PollReport& report) {
    QueuedLine* line = &line_;
    line_.post([line, report] { emit line->polled(report); });
}

void QueuedLine::Events::portLost(const SerialPortPtr& port) {
    QueuedLine* line = &line_;
    line_.post([line, port] { emit line->portLost(port); });
}
