// "Поиск": the search of the line for devices, as a task of the line's owner.

#include "devices/NetworkSearch.h"

#include <atomic>
#include <memory>

#include "devices/DeviceListCommands.h"
#include "devices/DeviceView.h"
#include "devices/SelectedDevice.h"
#include "devices/SelectedDeviceModel.h"
#include "devices/StoredPort.h"
#include "line/DeviceCommands.h"
#include "link/QuickSearch.h"
#include "session/Session.h"

SearchEnd searchAddresses(SerialPort& port, const std::function<bool()>& stopped,
                          const std::function<bool(const SearchStep&)>& show) {
    for (int a = kFirstSearchAddress; a <= kLastSearchAddress; ++a) {
        SearchStep step;
        step.address = static_cast<uint8_t>(a);
        step.probe = probeRepeated(port, step.address, kSearchProbes, &step.probes);
        // The step is handed over before any stop is looked at, so the address just probed is
        // reported even when the stop came during its probe.
        if (!show(step)) {
            return SearchEnd::Abandoned;
        }
        // `stopped` may be an empty function, hence the test before the call. A port lost while
        // address 12 is probed ends the search there, with steps 1 to 12 already shown.
        if ((stopped && stopped()) || !port.isOpen()) {
            return SearchEnd::Stopped;
        }
    }
    return SearchEnd::Completed;
}

void NetworkSearch::toggle(SearchKind kind) {
    if (session_.searchRunning()) {
        session_.stopSearch();
        return;
    }
    if (!session_.portOpen()) {
        model_.setLinkState({PortNotOpen{}});
        return;
    }
    // Lets the end of a stopped search be told from the end of a newer one: if search 2 has begun
    // when search 1 reports its end, the numbers differ and search 2 keeps running.
    const uint64_t searchNumber = ++latestSearch_;
    const std::chrono::milliseconds allowance =
        kind == SearchKind::Full ? std::chrono::milliseconds(0) : storedAnswerAllowance();
    // Shared by the session, which is handed it to stop the search, and by the background work
    // that reads it, so it lives as long as either needs it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    session_.searchStarted(stop);
    selected_.release();
    // Otherwise the previous search's refusal would come back into view when this one ends.
    lastRefusal_.reset();
    clearDeviceLines(session_, view_);
    session_.pollListedDevices();
    view_.showSearchRunning(true);

    QueuedLine& queued = session_.line();
    auto work = [this, &queued, stop, kind, allowance](LineAccess& line) {
        // Asked between probes, which is where polls of listed devices get their turn. Once the
        // stop flag is set the polls are not waited for, and a false answer from the yield also
        // ends the search.
        auto stopped = [&] { return stop->load() || !line.yieldToPolls(); };
        if (!line.port() || !line.port()->isOpen()) {
            return;
        }
        if (kind == SearchKind::Full) {
            searchAddresses(*line.port(), stopped, [&](const SearchStep& step) {
                // The step is captured by value: the posted call runs later on the main thread,
                // when the loop's own step may be gone.
                queued.post([this, step] { onStep(step, 0, false, false); });
                return true;
            });
            return;
        }
        QuickSearchOptions options;
        options.first = kFirstSearchAddress;
        options.last = kLastSearchAddress;
        options.answerAllowance = allowance;
        options.fullProbes = kSearchProbes;
        auto searchAt = [&](uint32_t rate) {
            return QuickSearch(*line.port(), options, stopped, [&](const QuickSearchStep& q) {
                SearchStep step;
                step.address = q.address;
                step.probe = q.probe;
                step.probes = q.probes;
                const bool second = q.second;
                queued.post([this, step, rate, second] { onStep(step, rate, true, second); });
                return true;
            });
        };
        if (kind == SearchKind::Quick) {
            // Rate 0 stands for the port's present rate, and makes onStep list the device without
            // a rate after its text.
            searchAt(0);
            return;
        }
        for (const uint32_t rate : SearchRatesFastestFirst(kind == SearchKind::QuickAllRatesSlow)) {
            if (stop->load() || !line.port()->isOpen()) {
                break;
            }
            // The rate is read back after it is set, since searching at a rate the port did not
            // take would list devices under the wrong one.
            line.setRate(rate);
            if (line.port()->lineSettings().baudRate != rate) {
                continue;  // a rate the port refuses
            }
            queued.post([this, rate] { view_.showLineRate(rate); });
            searchAt(rate);
        }
        // The loop is left by break, not return, so this runs after a stop or a lost port as well
        // as after the last rate.
        line.setRate(0);
    };
    session_.line().background(work, [this, searchNumber] { onEnded(searchNumber); });
}

void NetworkSearch::onStep(const SearchStep& step, uint32_t rate, bool quick, bool second) {
    // Closing the port has emptied the lists: what its last probe found no
    // longer belongs in them.
    if (step.probe.exceptionCode && step.probe.outcome == ProbeResult::Outcome::Identified) {
        // Nothing to list, and a gateway refuses it for every address alike;
        // the refusal stays in view once the search is over.
        lastRefusal_ = SearchReport{step.address, step.probe.outcome, step.probe.exceptionCode};
        model_.setLinkState({*lastRefusal_});
        if (!second) {
            view_.showSearchProgress(step.address);
        }
        return;
    }
    if (step.probe.outcome == ProbeResult::Outcome::Identified && session_.portOpen()) {
        QString line = QString::fromStdString(step.probe.text);
        if (quick) {
            // A device found at 9600 gets " 9600" after its text; with rate 0 the text stays as it
            // is.
            if (rate != 0) {
                line += QStringLiteral(" %1").arg(rate);
            }
            insertFoundDeviceLine(session_, line, step.address, rate);
        } else {
            // A full search goes up through the addresses once, so appending keeps its finds in
            // address order.
            appendDeviceLine(session_, line, step.address);
        }
    }
    // Replaces a refusal in the pane but leaves `lastRefusal_` alone, so one met at address 5
    // gives way to address 6 and is shown again at the end.
    model_.setLinkState({SearchReport{step.address, step.probe.outcome, std::nullopt}});
    if (!second) {
        view_.showSearchProgress(step.address);
    }
}

void NetworkSearch::onEnded(uint64_t searchNumber) {
    model_.setLinkState(lastRefusal_ ? LinkState{*lastRefusal_} : LinkState{});
    view_.showSearchRunning(false);
    // A search across rates leaves the last tried rate in the pane; the port's own setting takes
    // its place.
    if (session_.portOpen()) {
        view_.showLineRate(session_.portLine().baudRate);
    }
    // A device chosen during the search is shown already.
    if (!session_.current()) {
        model_.clearIdentity();
        model_.clearValues();
    }
    // A search started after this one was stopped is still under way.
    if (latestSearch_ == searchNumber) {
        session_.searchEnded();
        session_.pollListedDevices();
    }
}
