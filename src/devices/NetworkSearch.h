#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/LinkState.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"

class DeviceView;
class SelectedDeviceModel;
class SerialPort;
class Session;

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
};

enum class SearchEnd { Completed, Stopped, Abandoned };

// The search's loop, apart from the window. For each address in turn it
// probes the address, hands the step to `show`, then asks `stopped`: true
// ends the search after that address (Stopped), as does the port being
// closed. `show` returning false ends it at once (Abandoned).
SearchEnd searchAddresses(SerialPort& port, const std::function<bool()>& stopped,
                          const std::function<bool(const SearchStep&)>& show);

// Which search: "Поиск", "Быстрый поиск", "Быстрый поиск на всех скоростях"
// (1200 to 38400 bit/s) and the same with the slow rates (110 to 600) too.
enum class SearchKind { Full, Quick, QuickAllRates, QuickAllRatesSlow };

class SelectedDevice;

// "Поиск" and "Остановить": the search of the line, a background task of the
// line's owner (polls of listed devices go on between its probes). Each
// step comes back to the main thread, which lists what answered and moves
// the progress bar. A port lost under the search ends it as a stop does, and
// is then looked for again.
class NetworkSearch {
  public:
    NetworkSearch(Session& session, DeviceView& view, SelectedDeviceModel& model,
                  SelectedDevice& selected)
        : session_(session), view_(view), model_(model), selected_(selected) {}

    // The button and the menu commands: starts a search of `kind`, or stops
    // the running one (of whatever kind) after the address being probed.
    // Main thread.
    void toggle(SearchKind kind = SearchKind::Full);

  private:
    void onStep(const SearchStep& step, uint32_t rate, bool quick, bool second);
    void onEnded(uint64_t searchNumber);

    Session& session_;
    DeviceView& view_;
    SelectedDeviceModel& model_;
    SelectedDevice& selected_;
    uint64_t latestSearch_ = 0;
    std::optional<SearchReport> lastRefusal_;  // this search's latest
    bool portWasOpen_ = false;
};
