// The selected-device worker: the identity of the selected device, then its
// polling until it is told to stop.

#include "network/SelectedDevice.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "app/CTolmexView.h"
#include "monitor/Graphic.h"
#include "network/DeviceListCommands.h"
#include "network/MeasureRequests.h"
#include "network/PollingCycle.h"
#include "network/WorkerThreads.h"

uint16_t lastModel = 0;

namespace {

// How long the polling worker waits for a "measure now" before it looks
// again at stopEvent, its ticket and its port.
constexpr std::chrono::milliseconds kStopCheckInterval{20};

QString numberOrBad(uint16_t value, bool failed) {
    return failed ? QStringLiteral("Bad") : QString::number(value);
}

// One run of the worker. Everything that touches the form runs on the main
// thread through callOnMain; this thread only talks to the device.
class SelectedDeviceRun {
  public:
    SelectedDeviceRun(CTolmexView& view, PollingCycle& cycle, const WorkerTicket& ticket)
        : view_(view), cycle_(cycle), ticket_(ticket) {}

    void run() {
        if (!view_.workers.acquire(view_.workerLock, ticket_)) {
            return;
        }
        std::unique_lock hold(view_.workerLock, std::adopt_lock);
        view_.stopEvent.reset();
        if (ticket_.superseded() || !takeContext() || !readIdentity() || !poll()) {
            return;
        }
        finish();
    }

  private:
    bool onMain(const std::function<void()>& call) {
        return view_.workers.callOnMain(&view_, call);
    }

    // Releases the current context and makes the new one for the line
    // selected now. False when there is no line, no address behind it or
    // no open port: then there is no current context.
    bool takeContext() {
        const bool called = onMain([this] {
            view_.deviceContext.reset();
            const int row = selectedLine(*view_.connectionList);
            if (row < 0 || static_cast<size_t>(row) >= view_.deviceList.size() || !view_.port ||
                !view_.port->isOpen()) {
                return;
            }
            auto context = std::make_shared<DeviceContext>();
            context->port = view_.port;
            context->address = view_.deviceList.at(static_cast<size_t>(row));
            view_.deviceContext = context;
            context_ = std::move(context);
        });
        return called && context_ != nullptr;
    }

    bool readIdentity() {
        if (!onMain([] { QApplication::setOverrideCursor(Qt::WaitCursor); })) {
            return false;
        }
        const uint16_t model = ReadModel(*context_);
        if (!onMain([&] { showModel(model); })) {
            return false;
        }
        const uint16_t serial = ReadSerialNumber(*context_);
        if (!onMain([&] { showSerial(serial); })) {
            return false;
        }
        const uint16_t lower = ReadLowerLimit(*context_);
        if (!onMain([&] { showLowerLimit(lower); })) {
            return false;
        }
        const uint16_t upper = ReadUpperLimit(*context_);
        return onMain([&] {
            showUpperLimit(upper);
            showScales();
            QApplication::restoreOverrideCursor();
        });
    }

    void showModel(uint16_t model) {
        if (model != kModelFailure) {
            lastModel = model;
            if (hasCalibrations(model)) {
                view_.zeroButton->setEnabled(true);
                view_.rangeButton->setEnabled(true);
                view_.factoryButton->setEnabled(true);
            }
        }
        view_.modelLabel->setText(numberOrBad(model, model == kModelFailure));
    }

    void showSerial(uint16_t serial) {
        view_.serialLabel->setText(numberOrBad(serial, serial == kSerialFailure));
        MeasurementHistory& history = view_.chart->history();
        history.currentDeviceNumber = serial;
        history.serialNumber = serial;
        history.model = lastModel;
    }

    void showLowerLimit(uint16_t lower) {
        view_.lowerLimit = lower;
        const QString text = numberOrBad(lower, lower == kLimitFailure);
        view_.lowerLimitLabel->setText(text);
        view_.barBottomLabel->setText(text);
    }

    void showUpperLimit(uint16_t upper) {
        view_.upperLimit = upper;
        const QString text = numberOrBad(upper, upper == kLimitFailure);
        view_.upperLimitLabel->setText(text);
        view_.barTopLabel->setText(text);
    }

    void showScales() {
        view_.chart->scaleBottom = static_cast<float>(view_.lowerLimit);
        view_.chart->scaleTop = static_cast<float>(view_.upperLimit);
        if (view_.upperLimit == kLimitFailure) {
            for (QLabel* label : view_.valueLabels) {
                label->clear();
            }
            return;
        }
        // Setting the edits runs their handlers, which may change the scales.
        view_.scaleTopEdit->setText(QString::number(view_.upperLimit));
        view_.scaleBottomEdit->setText(QString::number(view_.lowerLimit));
        const double top = view_.chart->scaleTop;
        const double bottom = view_.chart->scaleBottom;
        const double quarters[] = {3 * 0.25, 0.5, 0.25};
        for (size_t i = 0; i < view_.valueLabels.size(); ++i) {
            view_.valueLabels[i]->setText(
                QString::asprintf("%f", bottom + (top - bottom) * quarters[i]));
        }
    }

    // Starts the timer and measures whenever it asks, until stopEvent is
    // set, a newer worker has been started or the port has been closed.
    // False when the form is closing.
    bool poll() {
        auto requests = std::make_shared<MeasureRequests>();
        if (!onMain([&] { cycle_.start(requests); })) {
            return false;
        }
        for (;;) {
            if (view_.stopEvent.wait(std::chrono::milliseconds(0)) || ticket_.superseded() ||
                ticket_.closing() || !context_->port->isOpen()) {
                break;
            }
            if (!requests->waitFor(kStopCheckInterval)) {
                continue;
            }
            const MeasurementResult result = ReadMeasurement(*context_);
            // A port closed under the transaction gave no answer worth a sample.
            if (!context_->port->isOpen()) {
                break;
            }
            PollingCycle* cycle = &cycle_;
            view_.workers.postToMain([cycle, result] { cycle->onMeasurement(result); });
        }
        return true;
    }

    void finish() {
        onMain([this] {
            cycle_.stop();
            view_.window()->repaint();
            for (QLabel* label : {view_.modelLabel, view_.serialLabel, view_.upperLimitLabel,
                                  view_.lowerLimitLabel, view_.barBottomLabel, view_.barTopLabel}) {
                label->clear();
            }
            notifyWorkerStopped(view_);
        });
    }

    CTolmexView& view_;
    PollingCycle& cycle_;
    const WorkerTicket& ticket_;
    DeviceContextPtr context_;
};

}  // namespace

void SelectedDeviceWorker(CTolmexView& view, PollingCycle& cycle, const WorkerTicket& ticket) {
    SelectedDeviceRun(view, cycle, ticket).run();
}

void startSelectedDeviceWorker(CTolmexView& view) {
    // The cycle is a child of the form: made here, on the main thread.
    PollingCycle& cycle = PollingCycle::of(view);
    view.workers.start(view.stopEvent, [&view, &cycle](const WorkerTicket& ticket) {
        SelectedDeviceWorker(view, cycle, ticket);
    });
}

void CTolmexView::OnConnectionSelect() {
    trendButton->setEnabled(true);
    startSelectedDeviceWorker(*this);
}
