/*
 * Turns what the owner's thread reports into closures on calls_, which emit the signals later.
 */
#include "session/QueuedLine.h"

QueuedLine::QueuedLine(QObject* parent) : QObject(parent) {}

QueuedLine::~QueuedLine() {
    owner_.stop();
}

void QueuedLine::post(std::function<void()> call) {
    calls_.push(std::move(call));
}

void QueuedLine::Events::polled(const PollReport& report) {
    QueuedLine* line = &line_;
    // The report is captured by value, since the reference need not outlive this call.
    line_.post([line, report] { emit line->polled(report); });
}

void QueuedLine::Events::portLost(const SerialPortPtr& port) {
    QueuedLine* line = &line_;
    line_.post([line, port] { emit line->portLost(port); });
}
