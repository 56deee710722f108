// A lost port found again.

#include "devices/PortRecovery.h"

#include "devices/PortView.h"
#include "link/LineAddress.h"
#include "session/Session.h"
#include "session/WorkerThreads.h"
#include "settings/PortTables.h"

void takeOpenedPort(Session& session, SerialPortPtr port, const LineSettings& line) {
    session.rememberPortIdentity(PortIdentity(port->name(), stableNamesDir().toStdString()));
    session.takePort(std::move(port), line);
}

PortRecovery::PortRecovery(Session& session, PortView& view, QObject* parent)
    : QObject(parent), session_(session), view_(view) {
    setObjectName(QStringLiteral("portRecovery"));
    connect(&timer_, &QTimer::timeout, this, &PortRecovery::lookAgain);
}

void PortRecovery::portLost() {
    if (!session_.port()) {
        return;
    }
    // The line it was opened with: a search across rates or a device of
    // another rate may have switched it since. Without an identity taken at
    // opening, the path alone must do.
    reopener_ = std::make_shared<PortReopener>(
        session_.portIdentity()
            ? *session_.portIdentity()
            : PortIdentity(session_.port()->name(), stableNamesDir().toStdString()),
        session_.portLine());
    ++round_;
    lookUnderWay_ = false;
    reopener_->portLost();
    // Released at once, so that the device node is free for the adapter's
    // return; the context goes with the port it was made for.
    session_.releasePort();
    view_.showPortLost(true);
    timer_.start(period_);
}

void PortRecovery::stop() {
    ++round_;
    lookUnderWay_ = false;
    if (!timer_.isActive()) {
        return;
    }
    timer_.stop();
    view_.showPortLost(false);
    emit lookingEnded();
}

void PortRecovery::lookAgain() {
    emit secondWithoutPort();
    if (lookUnderWay_) {
        return;
    }
    if (!IsNetworkAddress(reopener_->identity().path())) {
        looked(round_, reopener_->lookAgain());
        return;
    }
    lookUnderWay_ = true;
    WorkerThreads& workers = session_.workers();
    workers.start([this, &workers, reopener = reopener_, round = round_] {
        PortReopener::Look look = reopener->lookAgain();
        workers.postToMain(
            [this, round, look = std::move(look)]() mutable { looked(round, std::move(look)); });
    });
}

void PortRecovery::looked(uint64_t round, PortReopener::Look look) {
    if (round != round_) {
        if (look.port) {
            look.port->close();
        }
        return;
    }
    lookUnderWay_ = false;
    // No box: a refusal here is usually the adapter still settling.
    if (look.state != PortReopener::State::Open) {
        return;
    }
    const LineSettings& line = reopener_->line();
    timer_.stop();
    session_.takePort(std::move(look.port), line);
    view_.showPortOpen(QString::fromStdString(look.path), line.baudRate, line.byteSize, line.parity,
                       line.stopBits);
    view_.showPortLost(false);
    emit portBack();
}
