// "Поиск": the search of the line for devices, on a thread of its own.

#include "network/SearchWorker.h"

#include <chrono>
#include <mutex>

#include "network/DeviceListCommands.h"
#include "network/DeviceProbe.h"
#include "network/DeviceView.h"
#include "session/Session.h"
#include "settings/PortRecovery.h"

namespace {

constexpr std::chrono::milliseconds kStopCheck{5};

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

void NetworkSearch::toggle() {
    if (session_.searchRunning) {
        session_.stopWorker();
        session_.searchRunning = false;
        return;
    }
    if (!session_.portOpen()) {
        view_.showLinkState("Порт не открыт");
        return;
    }
    const uint64_t searchNumber = ++session_.latestSearch;
    session_.stopWorker();
    session_.workers.start(session_.stopEvent, [this, searchNumber](const WorkerTicket& ticket) {
        run(ticket, searchNumber);
    });
    session_.searchRunning = true;
}

void NetworkSearch::run(const WorkerTicket& ticket, uint64_t searchNumber) {
    WorkerThreads& workers = session_.workers;
    if (!workers.acquire(ticket)) {
        // A newer start took the lock's turn before this search began: it
        // never runs, and the button must not go on treating it as running.
        workers.postToMain([this, searchNumber] {
            if (session_.latestSearch == searchNumber) {
                session_.searchRunning = false;
            }
        });
        return;
    }
    std::unique_lock hold(workers.lock(), std::adopt_lock);
    session_.stopEvent.reset();

    SerialPortPtr port;
    bool stoppedWhileQueued = false;
    const bool begun = workers.callOnMain([&] {
        // "Остановить" came before this search got the lock: it never starts.
        stoppedWhileQueued = !session_.searchRunning;
        port = session_.port;
        if (stoppedWhileQueued || !port || !port->isOpen()) {
            return;
        }
        clearDeviceLines(session_, view_);
        view_.showSearchRunning(true);
    });
    if (!begun || stoppedWhileQueued) {
        return;
    }

    if (port && port->isOpen()) {
        const SearchEnd end = SearchAddresses(
            *port, session_.stopEvent, [&ticket] { return ticket.superseded(); },
            [&](const SearchStep& step) {
                if (ticket.closing()) {
                    return false;
                }
                workers.postToMain([this, step, port] { onStep(step, port); });
                return true;
            });
        if (end == SearchEnd::Abandoned) {
            return;
        }
    }
    workers.postToMain([this, searchNumber] { onEnded(searchNumber); });
    if (port && port->lost()) {
        workers.postToMain([this, port] {
            // Unless the user has closed or replaced it meanwhile.
            if (session_.port == port) {
                recovery_.portLost();
            }
        });
    }
}

void NetworkSearch::onStep(const SearchStep& step, const SerialPortPtr& port) {
    // Closing the port has emptied the lists: what its last probe found no
    // longer belongs in them.
    if (step.probe.outcome == ProbeResult::Outcome::Identified && port->isOpen()) {
        appendDeviceLine(session_, view_, QString::fromStdString(step.probe.text), step.address);
    }
    view_.showLinkState(step.report);
    view_.showSearchProgress(step.address);
}

void NetworkSearch::onEnded(uint64_t searchNumber) {
    view_.showLinkState(QString());
    view_.showSearchRunning(false);
    view_.clearIdentity();
    view_.showPollingStopped();
    // A search started after this one was stopped is still under way.
    if (session_.latestSearch == searchNumber) {
        session_.searchRunning = false;
    }
}
