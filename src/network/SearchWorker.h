#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "link/SerialPort.h"
#include "link/Transactions.h"

class AutoResetEvent;
class DeviceView;
class PortRecovery;
class SerialPort;
class Session;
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

// Which search: "Поиск", "Быстрый поиск", "Быстрый поиск на всех скоростях".
enum class SearchKind { Full, Quick, QuickAllRates };

// "Поиск" and "Остановить": the search of the line on a worker that holds
// the workers' lock for its whole run and hands each step back to the main
// thread, which lists what answered and moves the progress bar. A port lost
// under the search ends it as a stop does, and is then looked for again.
class NetworkSearch {
  public:
    NetworkSearch(Session& session, DeviceView& view, PortRecovery& recovery)
        : session_(session), view_(view), recovery_(recovery) {}

    // The button and the menu commands: starts a search of `kind`, or stops
    // the running one (of whatever kind) after the address being probed.
    // Main thread.
    void toggle(SearchKind kind = SearchKind::Full);

  private:
    void run(const WorkerTicket& ticket, uint64_t searchNumber, SearchKind kind,
             std::chrono::milliseconds allowance);
    // The quick searches' walk; false when the window has gone.
    bool runQuick(const WorkerTicket& ticket, const SerialPortPtr& port, SearchKind kind,
                  std::chrono::milliseconds allowance);
    void onStep(const SearchStep& step, const SerialPortPtr& port);
    void onQuickStep(const SearchStep& step, uint32_t rate, bool second, const SerialPortPtr& port);
    void onEnded(uint64_t searchNumber);

    Session& session_;
    DeviceView& view_;
    PortRecovery& recovery_;
};
