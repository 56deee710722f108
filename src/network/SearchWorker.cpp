// "Поиск": the search of the line for devices, on a thread of its own.

#include "network/SearchWorker.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <mutex>

#include "app/CTolmexView.h"
#include "network/DeviceListCommands.h"
#include "network/DeviceProbe.h"
#include "network/PollingCycle.h"
#include "network/WorkerThreads.h"
#include "settings/CMyStatusBar.h"

namespace {

constexpr std::chrono::milliseconds kStopCheck{5};

// The number of the newest search started; only that search may clear
// searchRunning when it ends. Main thread.
uint64_t latestSearch = 0;

bool portOpen(const SerialPortPtr& port) {
    return port && port->isOpen();
}

}  // namespace

QString SearchReport(uint8_t address, ProbeResult::Outcome outcome) {
    switch (outcome) {
        case ProbeResult::Outcome::Identified:
            return QStringLiteral("%1 : Нет ошибок").arg(address);
        case ProbeResult::Outcome::NoAnswer:
            return QStringLiteral("%1 : Нет ответа").arg(address);
        case ProbeResult::Outcome::Damaged:
            break;
    }
    return QStringLiteral("%1 : Ошибка CRC").arg(address);
}

SearchEnd SearchAddresses(SerialPort& port, AutoResetEvent& stopEvent,
                          const std::function<bool()>& superseded,
                          const std::function<bool(const SearchStep&)>& show) {
    for (int a = kFirstSearchAddress; a <= kLastSearchAddress; ++a) {
        const bool stopSeen = stopEvent.wait(kStopCheck);
        SearchStep step;
        step.address = static_cast<uint8_t>(a);
        step.probe = ProbeRepeated(port, step.address, kSearchProbes, &step.probes);
        step.report = SearchReport(step.address, step.probe.outcome);
        if (!show(step)) {
            return SearchEnd::Abandoned;
        }
        // A stop that came while this address was probed ends the search
        // here, not after the next address.
        if (stopSeen || stopEvent.wait(std::chrono::milliseconds(0)) ||
            (superseded && superseded()) || !port.isOpen()) {
            return SearchEnd::Stopped;
        }
    }
    return SearchEnd::Completed;
}

void SearchWorker(CTolmexView& view, const WorkerTicket& ticket, uint64_t searchNumber) {
    if (!view.workers.acquire(view.workerLock, ticket)) {
        // A newer start took the lock's turn before this search began: it
        // never runs, and the button must not go on treating it as running.
        if (!ticket.closing()) {
            view.workers.callOnMain(&view, [&] {
                if (latestSearch == searchNumber) {
                    view.searchRunning = false;
                }
            });
        }
        return;
    }
    std::unique_lock hold(view.workerLock, std::adopt_lock);
    view.stopEvent.reset();
    auto onMain = [&view](const std::function<void()>& call) {
        return view.workers.callOnMain(&view, call);
    };

    SerialPortPtr port;
    bool stoppedWhileQueued = false;
    const bool begun = onMain([&] {
        // "Остановить" came before this search got the lock: it never starts.
        stoppedWhileQueued = !view.searchRunning;
        port = view.port;
        if (stoppedWhileQueued || !portOpen(port)) {
            return;
        }
        clearDeviceLines(view);
        view.searchButton->setText("Остановить");
        view.searchProgress->show();
    });
    if (!begun || stoppedWhileQueued) {
        return;
    }

    if (portOpen(port)) {
        const SearchEnd end = SearchAddresses(
            *port, view.stopEvent, [&ticket] { return ticket.superseded(); },
            [&](const SearchStep& step) {
                return onMain([&] {
                    // Closing the port has emptied the lists: what its last
                    // probe found no longer belongs in them.
                    if (step.probe.outcome == ProbeResult::Outcome::Identified && port->isOpen()) {
                        appendDeviceLine(view, QString::fromStdString(step.probe.text),
                                         step.address);
                    }
                    view.statusBar->setLinkState(step.report);
                    view.searchProgress->setValue(step.address);
                    view.repaint();
                });
            });
        if (end == SearchEnd::Abandoned) {
            return;
        }
    }

    onMain([&] {
        view.statusBar->setLinkState(QString());
        view.searchProgress->setValue(0);
        view.searchProgress->hide();
        view.searchButton->setText("Поиск");
        for (QLabel* label : {view.modelLabel, view.serialLabel, view.lowerLimitLabel,
                              view.upperLimitLabel, view.barBottomLabel, view.barTopLabel}) {
            label->clear();
        }
        notifyWorkerStopped(view);
        // A search started after this one was stopped is still under way.
        if (latestSearch == searchNumber) {
            view.searchRunning = false;
        }
    });
}

void CTolmexView::OnSearch() {
    if (searchRunning) {
        stopEvent.set();
        searchRunning = false;
        return;
    }
    if (!portOpen(port)) {
        statusBar->setLinkState("Порт не открыт");
        return;
    }
    const uint64_t searchNumber = ++latestSearch;
    workers.start(stopEvent, [this, searchNumber](const WorkerTicket& ticket) {
        SearchWorker(*this, ticket, searchNumber);
    });
    searchRunning = true;
}
