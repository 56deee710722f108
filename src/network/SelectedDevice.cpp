// The selected-device worker: the identity of the selected device, then its
// polling until it is told to stop.

#include "network/SelectedDevice.h"

#include <memory>
#include <mutex>

#include "monitor/MeasurementHistory.h"
#include "network/PollingCycle.h"
#include "session/Session.h"
#include "settings/PortRecovery.h"
#include "settings/StoredPort.h"

SelectedDevice::SelectedDevice(Session& session, DeviceView& view, MeasurementHistory& history,
                               PollingCycle& cycle, PortRecovery& recovery)
    : session_(session), view_(view), history_(history), cycle_(cycle), recovery_(recovery) {
    QObject::connect(&recovery_, &PortRecovery::secondWithoutPort, &cycle_, [this] {
        if (resumeWhenBack_) {
            cycle_.onPortMissing();
        }
    });
    QObject::connect(&recovery_, &PortRecovery::portBack, &cycle_, [this] {
        if (resumeWhenBack_) {
            resumeWhenBack_ = false;
            start();
        }
    });
    QObject::connect(&recovery_, &PortRecovery::lookingEnded, &cycle_,
                     [this] { resumeWhenBack_ = false; });
}

void SelectedDevice::start() {
    // Each run polls through requests of its own, made before the thread so
    // that a stop can never come before the worker could see it.
    session_.stopWorker();
    auto requests = std::make_shared<MeasureRequests>();
    session_.measureRequests = requests;
    session_.workers.start(session_.stopEvent,
                           [this, requests](const WorkerTicket& ticket) { run(ticket, requests); });
}

void SelectedDevice::onIdentity(const DeviceIdentity& identity) {
    if (identity.model && *identity.model != kModelFailure) {
        session_.lastModel = *identity.model;
    }
    // Idempotent, so each later hand-over may repeat it.
    if (identity.serialNumber) {
        history_.currentDeviceNumber = *identity.serialNumber;
        history_.serialNumber = *identity.serialNumber;
        history_.model = session_.lastModel;
    }
    if (identity.lowerLimit) {
        session_.lowerLimit = *identity.lowerLimit;
    }
    if (identity.upperLimit) {
        session_.upperLimit = *identity.upperLimit;
    }
    view_.showIdentity(identity);
}

void SelectedDevice::onPollingEnded() {
    cycle_.stop();
    view_.clearIdentity();
    cycle_.onWorkerStopped();
}

void SelectedDevice::onPortLost(const SerialPortPtr& port, bool polled) {
    cycle_.stop();
    // Closed or replaced by the user meanwhile: nothing of it to look for.
    const bool current = port && session_.port == port;
    if (current && polled) {
        cycle_.onPortMissing();  // the tick that found it gone
    }
    view_.clearIdentity();
    cycle_.onWorkerStopped();
    if (current) {
        resumeWhenBack_ = true;
        recovery_.portLost();
    }
}

void SelectedDevice::run(const WorkerTicket& ticket,
                         const std::shared_ptr<MeasureRequests>& requests) {
    WorkerThreads& workers = session_.workers;
    if (!workers.acquire(ticket)) {
        return;
    }
    std::unique_lock hold(workers.lock(), std::adopt_lock);
    session_.stopEvent.reset();
    if (ticket.superseded()) {
        return;
    }

    // The one question to the main thread: which device, on which port.
    DeviceContextPtr context;
    uint32_t rate = 0;
    const bool asked = workers.callOnMain([&] {
        session_.deviceContext.reset();
        const int row = view_.selectedLine();
        if (row < 0 || static_cast<size_t>(row) >= session_.deviceList.size() ||
            !session_.portOpen()) {
            return;
        }
        context = std::make_shared<DeviceContext>();
        context->port = session_.port;
        context->address = session_.deviceList.at(static_cast<size_t>(row));
        rate = session_.deviceList.rateAt(static_cast<size_t>(row));
        session_.deviceContext = context;
    });
    if (!asked || !context) {
        return;
    }
    // A device found at another rate is polled at its own.
    if (rate != 0 && rate != context->port->lineSettings().baudRate &&
        context->port->setBaudRate(rate)) {
        workers.postToMain([this, rate] {
            StoreLineRate(rate);
            view_.showLineRate(rate);
        });
    }

    workers.postToMain([this] { view_.showBusy(true); });
    DeviceIdentity identity;
    auto hand = [&] { workers.postToMain([this, identity] { onIdentity(identity); }); };
    identity.model = ReadModel(*context);
    hand();
    identity.serialNumber = ReadSerialNumber(*context);
    hand();
    identity.lowerLimit = ReadLowerLimit(*context);
    hand();
    identity.upperLimit = ReadUpperLimit(*context);
    hand();
    workers.postToMain([this] { view_.showBusy(false); });

    const SerialPortPtr port = context->port;
    auto handLoss = [&](bool polled) {
        if (!ticket.closing()) {
            workers.postToMain([this, port, polled] { onPortLost(port, polled); });
        }
    };
    if (port->lost()) {
        handLoss(false);
        return;
    }
    workers.postToMain([this, requests] { cycle_.start(requests); });
    while (!ticket.superseded() && !ticket.closing() && port->isOpen()) {
        if (requests->wait() == MeasureRequests::Wake::Stop) {
            break;
        }
        const MeasurementResult result = ReadMeasurement(*context);
        if (port->lost()) {
            handLoss(true);
            return;
        }
        // A port closed under the transaction gave no answer worth a sample.
        if (!port->isOpen()) {
            break;
        }
        PollingCycle* cycle = &cycle_;
        workers.postToMain([cycle, result] { cycle->onMeasurement(result); });
    }
    if (ticket.closing()) {
        return;
    }
    workers.postToMain([this] { onPollingEnded(); });
}
