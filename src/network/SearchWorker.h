#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "link/Transactions.h"

class AutoResetEvent;
class CTolmexView;
class SerialPort;
class WorkerTicket;

// The search probes every device address from 1 to 247; 0 (broadcast) and
// 248..255 are never probed. A damaged reply is probed again, three probes
// in all at most.
constexpr uint8_t kFirstSearchAddress = 1;
constexpr uint8_t kLastSearchAddress = 247;
constexpr int kSearchProbes = 3;

// What the search found at one address.
struct SearchStep {
    uint8_t address = 0;
    ProbeResult probe;  // the last probe's outcome
    int probes = 0;     // probes sent, 1..3
    QString report;     // the link-state pane's text for it
};

// "%i : Нет ошибок", "%i : Нет ответа" or "%i : Ошибка CRC".
QString SearchReport(uint8_t address, ProbeResult::Outcome outcome);

enum class SearchEnd { Completed, Stopped, Abandoned };

// The search's loop, apart from the window. For each address in turn it
// waits up to 5 ms for `stopEvent`, probes the address and hands the step to
// `show`. A stop seen in that wait or set during the probe ends the search
// after the address (Stopped); so does `superseded` returning true or the
// port being closed. `show` returning false ends it at once (Abandoned).
SearchEnd SearchAddresses(SerialPort& port, AutoResetEvent& stopEvent,
                          const std::function<bool()>& superseded,
                          const std::function<bool(const SearchStep&)>& show);

// The search thread of `view`, started by OnSearch through view.workers.
// It holds workerLock for its whole run and reaches the widgets only
// through blocking calls into the main thread, never while it holds the
// port. `searchNumber` tells it whether a newer search has been started by
// the time it ends.
void SearchWorker(CTolmexView& view, const WorkerTicket& ticket, uint64_t searchNumber);
