/*
 * Finds which addresses on a line answer and lets such a search be repeated at several baud rates.
 * QuickSearch probes the range with short waits, gathers the doubtful addresses in a set and then
 * probes those with full time-outs, handing each result to the caller before it looks for a stop.
 * SearchRatesFastestFirst supplies a list of rates, and AcrossRates takes the port through such a
 * list and puts the first rate back.
 */
#include "link/QuickSearch.h"

#include <set>

#include "link/BaudRates.h"

QuickSearchEnd QuickSearch(SerialPort& port, const QuickSearchOptions& options,
                           const std::function<bool()>& stopped,
                           const std::function<bool(const QuickSearchStep&)>& show) {
    auto over = [&] { return (stopped && stopped()) || !port.isOpen(); };
    // Being an ordered set, it probes an address noted twice only once more, and in ascending
    // order.
    std::set<uint8_t> again;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never pass a `last` of
    // 255.
    for (int a = options.first; a <= options.last; ++a) {
        QuickSearchStep step;
        step.address = static_cast<uint8_t>(a);
        step.probe = ProbeDeviceQuickly(port, step.address, options.answerAllowance);
        step.probes = 1;
        if (step.probe.outcome == ProbeResult::Outcome::Damaged) {
            again.insert(step.address);
        }
        // A reply heard after its own wait was over: its device is there,
        // only slower than the allowance.
        if (step.probe.otherDevice && *step.probe.otherDevice >= options.first &&
            *step.probe.otherDevice < step.address) {
            // A reply from 5 heard while 6 is probed puts 5 in the set; an address still ahead
            // needs no entry, as its own first probe is to come.
            again.insert(*step.probe.otherDevice);
        }
        if (!show(step)) {
            return QuickSearchEnd::Abandoned;
        }
        if (over()) {
            return QuickSearchEnd::Stopped;
        }
    }
    for (const uint8_t address : again) {
        QuickSearchStep step;
        step.address = address;
        step.second = true;
        // The count starts at 0, so with fullProbes = 3 a reply that stays damaged is probed three
        // times, and any other outcome ends the loop at once. At least one probe is sent even when
        // fullProbes is 0.
        do {
            step.probe = ProbeDevice(port, address);
            ++step.probes;
        } while (step.probe.outcome == ProbeResult::Outcome::Damaged &&
                 step.probes < options.fullProbes);
        if (!show(step)) {
            return QuickSearchEnd::Abandoned;
        }
        if (over()) {
            return QuickSearchEnd::Stopped;
        }
    }
    return QuickSearchEnd::Completed;
}

std::vector<uint32_t> SearchRatesFastestFirst(bool slow) {
    // Below 1200 bit/s a pass over 247 addresses takes minutes, and such
    // lines are rare: only on request.
    constexpr uint32_t kSlowestUsual = 1200;
    std::vector<uint32_t> rates;
    for (auto rate = kBaudRates.rbegin(); rate != kBaudRates.rend(); ++rate) {
        if (slow || *rate >= kSlowestUsual) {
            rates.push_back(*rate);
        }
    }
    return rates;
}

bool AcrossRates(SerialPort& port, std::span<const uint32_t> rates,
                 const std::function<bool(uint32_t rate)>& atRate) {
    const uint32_t original = port.lineSettings().baudRate;
    for (const uint32_t rate : rates) {
        if (!port.isOpen()) {
            break;
        }
        if (!port.setBaudRate(rate)) {
            continue;
        }
        if (!atRate(rate)) {
            break;
        }
    }
    // A closed port has no rate to restore and so counts as success.
    return !port.isOpen() || port.setBaudRate(original);
}
