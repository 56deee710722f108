// "Поиск": the search of the line for devices, on a thread of its own.

#include "network/SearchWorker.h"

#include <chrono>
#include <mutex>

#include "link/QuickSearch.h"
#include "network/DeviceListCommands.h"
#include "network/DeviceProbe.h"
#include "network/DeviceView.h"
#include "session/Session.h"
#include "settings/PortRecovery.h"
#include "settings/StoredPort.h"

namespace {

// How long SearchAddresses waits for a stop before probing each address.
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

// Each pass looks for a stop, probes one address, hands the result to `show` and only then decides
// whether to end, so an address that was probed is always reported. `superseded` may be empty;
// `show` returns false to abandon the search at once.
SearchEnd SearchAddresses(SerialPort& port, AutoResetEvent& stopEvent,
                          const std::function<bool()>& superseded,
                          const std::function<bool(const SearchStep&)>& show) {
    for (int a = kFirstSearchAddress; a <= kLastSearchAddress; ++a) {
        // A wait that sees an auto-reset event also consumes it, so the answer is kept until the
        // check after the probe; a second wait alone would miss this stop.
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

// One command both starts and stops: while searchRunning is set it only stops the worker and
// clears the flag, which a search still waiting for its turn reads before it begins.
void NetworkSearch::toggle(SearchKind kind) {
    if (session_.searchRunning) {
        session_.stopWorker();
        session_.searchRunning = false;
        return;
    }
    if (!session_.portOpen()) {
        view_.showLinkState("Порт не открыт");
        return;
    }
    // Numbers this search, so that its late callbacks can tell whether a newer one has taken over
    // searchRunning.
    const uint64_t searchNumber = ++session_.latestSearch;
    // Worked out here and handed to the worker by value; a full search never uses it.
    const std::chrono::milliseconds allowance =
        kind == SearchKind::Full ? std::chrono::milliseconds(0) : StoredAnswerAllowance();
    session_.stopWorker();
    session_.workers.start(session_.stopEvent,
                           [this, searchNumber, kind, allowance](const WorkerTicket& ticket) {
                               run(ticket, searchNumber, kind, allowance);
                           });
    session_.searchRunning = true;
}

// The worker's whole life: take its turn on the workers' lock, begin on the main thread, search,
// then post the ending. List and view are touched only through callOnMain and postToMain.
void NetworkSearch::run(const WorkerTicket& ticket, uint64_t searchNumber, SearchKind kind,
                        std::chrono::milliseconds allowance) {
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
    // acquire() has already taken the lock, so it is adopted, not locked again, and every return
    // below releases it.
    std::unique_lock hold(workers.lock(), std::adopt_lock);
    // Clears a stop left over from the previous worker, which would end this search after its
    // first address. A stop meant for this search and wiped here is not lost: toggle() has also
    // cleared searchRunning, which is checked next.
    session_.stopEvent.reset();

    SerialPortPtr port;
    bool stoppedWhileQueued = false;
    // The locals are captured by reference, which works only because callOnMain() is waited for;
    // the steps posted later capture copies.
    const bool begun = workers.callOnMain([&] {
        // "Остановить", or a selection that overtook this search, came before
        // it could begin: it never starts.
        stoppedWhileQueued = !session_.searchRunning || ticket.superseded();
        // Only the latest search may clear the flag; otherwise an overtaken one would mark its
        // successor as not running.
        if (stoppedWhileQueued && session_.latestSearch == searchNumber) {
            session_.searchRunning = false;
        }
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

    if (kind != SearchKind::Full) {
        // False means the search was abandoned because of closing, so neither the ending nor a
        // lost port is posted.
        if (!runQuick(ticket, port, kind, allowance)) {
            return;
        }
    } else if (port && port->isOpen()) {
        const SearchEnd end = SearchAddresses(
            *port, session_.stopEvent, [&ticket] { return ticket.superseded(); },
            [&](const SearchStep& step) {
                if (ticket.closing()) {
                    return false;
                }
                // Posted without waiting, so the line is not held up by the window. The step and
                // the port pointer are copied, since the loop moves on before they are used.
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

// Runs the quick search at the port's current rate or across all the listed rates. Returns false
// only when abandoned; a stopped search returns true, so that run() still posts its ending.
bool NetworkSearch::runQuick(const WorkerTicket& ticket, const SerialPortPtr& port, SearchKind kind,
                             std::chrono::milliseconds allowance) {
    WorkerThreads& workers = session_.workers;
    QuickSearchOptions options;
    options.first = kFirstSearchAddress;
    options.last = kLastSearchAddress;
    options.answerAllowance = allowance;
    options.fullProbes = kSearchProbes;
    bool stopped = false;
    // Latches the stop: the event is consumed by the wait that sees it, and later calls, as well
    // as the loop over the rates, must still find the search over.
    auto over = [&] {
        stopped =
            stopped || session_.stopEvent.wait(std::chrono::milliseconds(0)) || ticket.superseded();
        return stopped;
    };
    auto searchAt = [&](uint32_t rate) {
        const QuickSearchEnd end = QuickSearch(*port, options, over, [&](const QuickSearchStep& q) {
            if (ticket.closing()) {
                return false;
            }
            SearchStep step;
            step.address = q.address;
            step.probe = q.probe;
            step.probes = q.probes;
            step.report = SearchReport(q.address, q.probe.outcome);
            const bool second = q.second;
            workers.postToMain(
                [this, step, rate, second, port] { onQuickStep(step, rate, second, port); });
            return true;
        });
        return end;
    };
    if (kind == SearchKind::QuickAllRates) {
        bool abandoned = false;
        // The callback's result is false once a rate was abandoned or a stop was latched, so the
        // remaining rates are not tried.
        AcrossRates(*port, kRatesFastestFirst, [&](uint32_t rate) {
            abandoned = searchAt(rate) == QuickSearchEnd::Abandoned;
            return !abandoned && !stopped;
        });
        return !abandoned;
    }
    // Rate 0 marks a search at the port's current rate; onQuickStep() then adds no rate to the
    // line.
    return searchAt(0) != QuickSearchEnd::Abandoned;
}

void NetworkSearch::onQuickStep(const SearchStep& step, uint32_t rate, bool second,
                                const SerialPortPtr& port) {
    // As in onStep(), a device found just before the port was closed is not put into the emptied
    // list.
    if (step.probe.outcome == ProbeResult::Outcome::Identified && port->isOpen()) {
        QString line = QString::fromStdString(step.probe.text);
        // The rate becomes part of the visible text, so at 19200 the line ends in " 19200".
        if (rate != 0) {
            line += QStringLiteral(" %1").arg(rate);
        }
        insertFoundDeviceLine(session_, view_, line, step.address, rate);
    }
    view_.showLinkState(step.report);
    // Steps flagged as second leave the progress alone, so it does not jump back to addresses
    // already shown.
    if (!second) {
        view_.showSearchProgress(step.address);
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

// Runs on the main thread for completed and stopped searches alike, posted after the steps. The
// view is reset in either case, but the running flag belongs to the latest search.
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
