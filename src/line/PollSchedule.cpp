#include "line/PollSchedule.h"

#include <algorithm>

void PollSchedule::setPeriod(std::chrono::milliseconds period) {
    period_ = period;
    for (Entry& entry : entries_) {
        if (!entry.backedOff()) {
            entry.interval = period_;
        }
    }
}

void PollSchedule::setDevices(const std::vector<PolledDevice>& devices, Clock::time_point now) {
    std::vector<Entry> entries;
    entries.reserve(devices.size());
    for (const PolledDevice& device : devices) {
        const auto known = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& e) { return e.device == device; });
        if (known != entries_.end()) {
            entries.push_back(*known);
            continue;
        }
        Entry entry;
        entry.device = device;
        entry.due = now;
        entry.interval = period_;
        entries.push_back(entry);
    }
    entries_ = std::move(entries);
}

void PollSchedule::restart(Clock::time_point now) {
    for (Entry& entry : entries_) {
        Entry fresh;
        fresh.device = entry.device;
        fresh.due = now;
        fresh.interval = period_;
        entry = fresh;
    }
}

std::optional<size_t> PollSchedule::next(Clock::time_point now) const {
    // A device that did not answer its last poll holds the line for a whole
    // time-out. It waits for the answering devices due, a period at most,
    // so that a few silent ones do not cost every other device its second.
    auto later = [this](const Entry& a, const Entry& b) {
        const auto rankA = a.due + (a.quiet() ? period_ : std::chrono::milliseconds(0));
        const auto rankB = b.due + (b.quiet() ? period_ : std::chrono::milliseconds(0));
        return rankA != rankB ? rankA > rankB : a.quiet() && !b.quiet();
    };
    std::optional<size_t> best;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].due <= now && (!best || later(entries_[*best], entries_[i]))) {
            best = i;
        }
    }
    return best;
}

std::optional<PollSchedule::Clock::time_point> PollSchedule::nextDue() const {
    std::optional<Clock::time_point> earliest;
    for (const Entry& entry : entries_) {
        if (!earliest || entry.due < *earliest) {
            earliest = entry.due;
        }
    }
    return earliest;
}

const PollSchedule::Entry& PollSchedule::record(size_t index, LineOutcome outcome,
                                                Clock::time_point now) {
    Entry& entry = entries_.at(index);
    switch (outcome) {
        case LineOutcome::Answered:
            ++entry.answers;
            entry.missesInRow = 0;
            entry.interval = period_;
            entry.state = outcome;
            break;
        case LineOutcome::NoAnswer:
        case LineOutcome::ForeignReply:
        case LineOutcome::BackedOff:
        case LineOutcome::GatewayNoPath:
        case LineOutcome::GatewayNoAnswer:
            ++entry.misses;
            ++entry.missesInRow;
            if (entry.backedOff()) {
                entry.interval = entry.missesInRow == kMissesBeforeBackOff
                                     ? 2 * period_
                                     : std::min(2 * entry.interval, kLongestInterval);
                entry.state = LineOutcome::BackedOff;
            } else {
                entry.state = outcome;
            }
            break;
        case LineOutcome::DamagedReply:
        case LineOutcome::Exception:
            ++entry.misses;
            entry.state = entry.backedOff() ? LineOutcome::BackedOff : outcome;
            break;
        case LineOutcome::PortLost:
            return entry;
    }
    // On the device's own grid. A poll a whole interval late or more does
    // not make the missed ones up: the next is the grid's first after now,
    // so its samples keep their place in the second.
    entry.due += entry.interval;
    if (entry.due <= now) {
        const auto missed = entry.interval.count() > 0 ? (now - entry.due) / entry.interval + 1 : 1;
        entry.due += missed * entry.interval;
    }
    return entry;
}
