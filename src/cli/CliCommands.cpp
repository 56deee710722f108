#include "cli/CliCommands.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/ConfigureCommands.h"
#include "cli/PointCheckCommand.h"
#include "cli/PortList.h"
#ifndef _WIN32
#include "cli/JournalExport.h"
#include "cli/ReportCommand.h"
#endif
#include "line/LineOwner.h"
#include "line/PortReopener.h"
#include "link/DeviceIdentity.h"
#include "link/FrameTrace.h"
#include "link/LineAddress.h"
#include "link/QuickSearch.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "texts/FrameText.h"
#include "texts/LinkTexts.h"

namespace {

using Clock = std::chrono::steady_clock;

LineSettings lineOf(const CliOptions& options) {
    return LineSettings{options.baud, options.dataBits, options.parity, options.stopBits,
                        options.echo};
}

SerialPortPtr openPort(const CliOptions& options) {
    return OpenSerialPort(options.ports.front(), lineOf(options));
}

DeviceContext contextFor(const SerialPortPtr& port, uint8_t address) {
    DeviceContext context;
    context.port = port;
    context.address = address;
    return context;
}

std::string deviceName(uint8_t address) {
    return "vornctl: device " + std::to_string(address);
}

int listPorts(const CliOptions& options, std::ostream& out) {
    for (const std::string& port : serialPorts(options.ports)) {
        out << port << '\n';
    }
    return kExitDone;
}

// The one line on stderr that a search keeps overwriting, so a long one
// (four minutes for 247 addresses at 9600 bit/s) tells where it is. Only
// where someone watches it: on a terminal, or when --progress asks.
class ProgressLine {
  public:
    ProgressLine(std::ostream& err, bool shown) : err_(err), shown_(shown) {}

    void show(const std::string& text) {
        if (!shown_) {
            return;
        }
        err_ << '\r' << text;
        if (text.size() < width_) {
            // Wipe the rest of a longer line before.
            err_ << std::string(width_ - text.size(), ' ') << '\r' << text;
        }
        width_ = text.size();
        err_ << std::flush;
    }
    // Empties the line, before other output and at the end.
    void clear() {
        if (shown_ && width_ > 0) {
            err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
            width_ = 0;
        }
    }

  private:
    std::ostream& err_;
    const bool shown_;
    size_t width_ = 0;
};

bool stderrIsTerminal() {
#ifdef _WIN32
    return ::_isatty(2);
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// Prints the devices found at the port's current rate; `rateSuffix` follows
// each line (" 19200" across rates). `found` counts on across rates.
void scanAtRate(const CliOptions& options, SerialPort& port, const std::string& rateSuffix,
                std::ostream& out, std::ostream& err, ProgressLine& progressLine, int& found,
                const std::atomic<bool>& stop) {
    const int total = options.last - options.first + 1;
    const uint32_t rate = port.lineSettings().baudRate;
    auto progress = [&](int address) {
        progressLine.show("scan " + std::to_string(rate) + " bit/s: address " +
                          std::to_string(address) + " (" +
                          std::to_string(address - options.first + 1) + "/" +
                          std::to_string(total) + "), " + std::to_string(found) + " found");
    };
    auto report = [&](int address, const ProbeResult& result) {
        if (result.outcome == ProbeResult::Outcome::Identified && result.exceptionCode) {
            // Something answers there, but nothing identifies it.
            progressLine.clear();
            err << "vornctl: address " << address << rateSuffix << ": "
                << ProbeRefusalText(*result.exceptionCode) << std::endl;
        } else if (result.outcome == ProbeResult::Outcome::Identified) {
            progressLine.clear();
            out << result.text << rateSuffix << std::endl;
            ++found;
        } else if (result.outcome == ProbeResult::Outcome::Damaged) {
            progressLine.clear();
            err << "vornctl: address " << address << rateSuffix << ": damaged reply" << std::endl;
        }
    };
    if (options.fast) {
        QuickSearchOptions quick;
        quick.first = options.first;
        quick.last = options.last;
        quick.answerAllowance = std::chrono::milliseconds(options.allowanceMs);
        // Only the second pass settles an address whose first reply was damaged.
        QuickSearch(
            port, quick, [&stop] { return stop.load(); },
            [&](const QuickSearchStep& step) {
                if (!step.second) {
                    progress(step.address);
                }
                if (step.second || step.probe.outcome != ProbeResult::Outcome::Damaged) {
                    report(step.address, step.probe);
                }
                return true;
            });
    } else {
        for (int address = options.first; address <= options.last && !stop; ++address) {
            progress(address);
            report(address, ProbeDevice(port, static_cast<uint8_t>(address)));
        }
    }
}

int scan(const CliOptions& options, std::ostream& out, std::ostream& err,
         const std::atomic<bool>& stop) {
    SerialPortPtr port = openPort(options);
    ProgressLine progressLine(err, options.progress || stderrIsTerminal());
    int found = 0;
    if (options.allRates) {
        AcrossRates(*port, SearchRatesFastestFirst(options.slowRates), [&](uint32_t rate) {
            std::string label = " ";
            label += std::to_string(rate);
            scanAtRate(options, *port, label, out, err, progressLine, found, stop);
            return !stop;
        });
    } else {
        scanAtRate(options, *port, {}, out, err, progressLine, found, stop);
    }
    progressLine.clear();
    err << "vornctl: " << found << " device(s) at " << static_cast<int>(options.first) << ".."
        << static_cast<int>(options.last) << std::endl;
    return found > 0 ? kExitDone : kExitNoAnswer;
}

int identity(const CliOptions& options, std::ostream& out, std::ostream& err) {
    SerialPortPtr port = openPort(options);
    DeviceContext device = contextFor(port, options.address);
    const DeviceIdentity read = ReadIdentity(device);
    struct Item {
        const char* name;
        uint16_t value;
        uint16_t failure;
    };
    const Item items[] = {{"model", *read.model, kModelFailure},
                          {"serial", *read.serialNumber, kSerialFailure},
                          {"lower", *read.lowerLimit, kLimitFailure},
                          {"upper", *read.upperLimit, kLimitFailure}};
    std::string failed;
    for (const Item& item : items) {
        const uint16_t value = item.value;
        // A register that holds the failure value cannot be told from a failure.
        if (value == item.failure) {
            out << item.name << ": -\n";
            failed += failed.empty() ? item.name : std::string(", ") + item.name;
        } else {
            out << item.name << ": " << value << '\n';
        }
    }
    out << std::flush;
    if (!failed.empty()) {
        err << deviceName(options.address) << ": no valid reply for " << failed << std::endl;
        return kExitNoAnswer;
    }
    return kExitDone;
}

int readOnce(const CliOptions& options, std::ostream& out, std::ostream& err) {
    SerialPortPtr port = openPort(options);
    DeviceContext device = contextFor(port, options.address);
    const MeasurementReading reading = ReadMeasurementDetailed(device);
    if (reading.event.outcome != LineOutcome::Answered) {
        err << deviceName(options.address) << ": " << LineOutcomeText(reading.event.outcome)
            << std::endl;
        return kExitNoAnswer;
    }
    out << "pressure: " << truncatedText(reading.pressure, 2) << " kPa\n"
        << "temperature: " << truncatedText(reading.temperature, 1) << " °C" << std::endl;
    return kExitDone;
}

std::string localTimeText(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string localTimeText(std::chrono::system_clock::time_point when) {
    return localTimeText(std::chrono::system_clock::to_time_t(when));
}

// Sleeps until `deadline` in short steps, so an interrupt ends it soon.
void sleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop) {
    while (!stop && Clock::now() < deadline) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(50)));
    }
}

// What the owner of the line told about each watched device since the last
// row, for the main thread to print.
class WatchedPolls : public LineEvents {
  public:
    struct Latest {
        std::optional<PollReport> sinceLastRow;
        std::optional<LineOutcome> state;
    };

    void polled(const PollReport& report) override {
        std::lock_guard lock(mutex_);
        Latest& latest = devices_[report.device.address];
        latest.sinceLastRow = report;
        latest.state = report.state;
    }
    void portLost(const SerialPortPtr&) override {
        std::lock_guard lock(mutex_);
        lost_ = true;
    }

    // Each device's polls since the last call, and whether the port went.
    std::map<uint8_t, Latest> take(bool& lost) {
        std::lock_guard lock(mutex_);
        std::map<uint8_t, Latest> taken = devices_;
        for (auto& [address, latest] : devices_) {
            latest.sinceLastRow.reset();
        }
        lost = lost_;
        lost_ = false;
        return taken;
    }

  private:
    std::mutex mutex_;
    std::map<uint8_t, Latest> devices_;
    bool lost_ = false;
};

// The state column: how the period's last poll went, or without one the
// device's state, a device backed off or not yet polled being unanswered.
std::string stateText(const WatchedPolls::Latest& seen) {
    if (seen.sinceLastRow) {
        return LineOutcomeText(seen.sinceLastRow->reading.event.outcome);
    }
    if (!seen.state || *seen.state == LineOutcome::BackedOff) {
        return LineOutcomeText(LineOutcome::NoAnswer);
    }
    return LineOutcomeText(*seen.state);
}

// Every device is polled by the owner of the line, as the window polls
// them; a row a period for each, at the period's end, from what its polls
// brought meanwhile.
int watch(const CliOptions& options, std::ostream& out, const std::atomic<bool>& stop) {
    SerialPortPtr port = openPort(options);
    // Taken while the device node is there, to know the adapter when it is back.
    PortReopener reopener(options.ports.front(), lineOf(options));
    const std::chrono::milliseconds interval(options.periodMs);
    std::vector<PolledDevice> devices;
    for (uint8_t address : options.addresses) {
        devices.push_back({address, 0});
    }
    WatchedPolls polls;
    LineOwner owner(polls, interval);
    owner.setPort(port);
    const Clock::time_point start = Clock::now();
    owner.setDevices(devices);
    out << "time,address,pressure,temperature,state" << std::endl;
    bool answered = false;
    for (int row = 1; !stop && (options.count == 0 || row <= options.count); ++row) {
        sleepUntil(start + row * interval, stop);
        if (stop) {
            break;
        }
        bool lost = false;
        const std::map<uint8_t, WatchedPolls::Latest> latest = polls.take(lost);
        if (lost) {
            // Released at once, so the device node is free for the adapter's return.
            owner.setPort(nullptr);
            port.reset();
            reopener.portLost();
        }
        const std::string now = localTimeText(std::chrono::system_clock::now());
        for (uint8_t address : options.addresses) {
            const auto found = latest.find(address);
            const WatchedPolls::Latest seen =
                found == latest.end() ? WatchedPolls::Latest{} : found->second;
            if (!port) {
                out << now << ',' << int{address} << ",,," << LineOutcomeText(LineOutcome::PortLost)
                    << '\n';
                continue;
            }
            // A period without an answer is a gap, not a zero.
            const std::optional<PollReport>& report = seen.sinceLastRow;
            std::string values = ",";
            if (report && report->reading.event.outcome == LineOutcome::Answered) {
                values = truncatedText(report->reading.pressure, 2) + "," +
                         truncatedText(report->reading.temperature, 1);
                answered = true;
            }
            out << (report ? localTimeText(report->time) : now) << ',' << int{address} << ','
                << values << ',' << stateText(seen) << '\n';
        }
        out << std::flush;
        if (!port) {
            // Not ready yet (permissions, another holder): the next row tries again.
            PortReopener::Look look = reopener.lookAgain();
            if (look.state == PortReopener::State::Open) {
                port = std::move(look.port);
                owner.setPort(port);
            }
        }
    }
    return answered ? kExitDone : kExitNoAnswer;
}

// Each frame's line goes out at once; the transactions run one at a time,
// from whichever thread holds the line.
class StreamTracer : public FrameTracer {
  public:
    explicit StreamTracer(std::ostream& out) : out_(out) {}
    void frame(TracedFrame&& frame) override { out_ << TraceLine(frame) << std::endl; }

  private:
    std::ostream& out_;
};

}  // namespace

std::string truncatedText(float value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // + 0.0 turns a truncated -0 into 0.
    const double truncated = std::trunc(static_cast<double>(value) * scale) / scale + 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, truncated);
    return text;
}

int runCliCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                  const std::atomic<bool>& stop) {
    struct TraceOff {
        bool on;
        ~TraceOff() {
            if (on) {
                SetFrameTracer(nullptr);
            }
        }
    } traceOff{options.trace};
    if (options.trace) {
        SetFrameTracer(std::make_shared<StreamTracer>(err));
    }
    try {
        switch (options.command) {
            case CliCommand::Ports:
                return listPorts(options, out);
            case CliCommand::Scan:
                return scan(options, out, err, stop);
            case CliCommand::Identity:
                return identity(options, out, err);
            case CliCommand::Read:
                return readOnce(options, out, err);
            case CliCommand::Watch:
                return watch(options, out, stop);
            case CliCommand::Check:
                return checkPoint(options, out, err, stop);
            case CliCommand::Export:
#ifdef _WIN32
                // The Windows build has no workbook writer yet.
                err << "vornctl: export is not available in this build" << std::endl;
                return kExitUsage;
#else
                return exportJournals(options, out, err);
#endif
            case CliCommand::SetAddress:
            case CliCommand::SetBaud:
            case CliCommand::Zero:
            case CliCommand::Range:
            case CliCommand::Factory:
                return configureDevice(options, out, err);
            case CliCommand::Report:
#ifdef _WIN32
                err << "vornctl: report is not available in this build" << std::endl;
                return kExitUsage;
#else
                return writeDeviceReport(options, out, err);
#endif
        }
    } catch (const SerialPortError& e) {
        err << "vornctl: " << options.ports.front() << ": " << PortStepText(e.step());
        const auto* address = dynamic_cast<const LineAddressError*>(&e);
        if (const std::string reason =
                address ? AddressFaultText(address->fault()) : OpenFailureText(e.reason());
            !reason.empty()) {
            err << ' ' << reason;
        }
        err << std::endl;
        return kExitUsage;
    }
    return kExitUsage;
}
