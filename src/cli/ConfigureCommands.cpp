/*
 * Changes one device's address, rate or calibration over a serial line and files an event of the
 * attempt under the device's journal key. Command words and operands are first turned into
 * CliOptions; configureDevice then confirms, opens the port, reads the serial number, averages the
 * readings, sends the change, averages again, records and prints. Requests reach the LineOwner
 * through onLine, which blocks until the result is there, while PollAverages gathers the owner's
 * poll reports under a mutex. The serial number is read before the change because it helps to pick
 * the key the event is stored under.
 */
#include "cli/ConfigureCommands.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/CliCommands.h"
#include "line/DeviceCommands.h"
#include "line/LineOwner.h"
#include "link/BaudRates.h"
#include "recording/CommandEvents.h"
#include "recording/DeviceJournals.h"
#include "recording/ReadingAverage.h"
#include "texts/ConfigurationTexts.h"
#include "texts/LinkTexts.h"
#include "texts/RecordingTexts.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the device is polled while its readings are averaged.
constexpr std::chrono::milliseconds kAveragePeriod(200);

struct CommandName {
    const char* word;
    CliCommand command;
};
// Searched in both directions, by wordOf and configureCommandOf, so a command added here is parsed
// and named in messages from one entry.
constexpr CommandName kCommands[] = {
    {"set-address", CliCommand::SetAddress},
    {"set-baud", CliCommand::SetBaud},
    {"zero", CliCommand::Zero},
    {"range", CliCommand::Range},
    {"factory", CliCommand::Factory},
};

// Reverse lookup for messages; a command outside the table gives an empty string.
std::string wordOf(CliCommand command) {
    for (const CommandName& name : kCommands) {
        if (name.command == command) {
            return name.word;
        }
    }
    return {};
}

// The default also takes in SetAddress and SetBaud. configureDevice calls this for every command
// it runs, but reads the result only on the calibration paths.
CalibrationKind calibrationOf(CliCommand command) {
    switch (command) {
        case CliCommand::Range:
            return CalibrationKind::Range;
        case CliCommand::Factory:
            return CalibrationKind::Factory;
        default:
            return CalibrationKind::Zero;
    }
}

// Parsed as long long so that the range is tested before narrowing: "300" is refused here, where a
// direct cast to uint8_t would have made it 44. from_chars stops at the first character it cannot
// use, so "12x" leaves `end` short of the text's end and is refused too, as are "+5" and an empty
// operand.
uint8_t addressOperand(const std::string& what, const std::string& value) {
    long long parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || parsed < 1 ||
        parsed > 247) {
        throw CliUsageError(what + " '" + value + "' is not a whole number in 1..247");
    }
    return static_cast<uint8_t>(parsed);
}

bool stdinIsTerminal() {
#ifdef _WIN32
    // _isatty() also takes NUL for one: only a console can be asked.
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return ::isatty(STDIN_FILENO);
#endif
}

// The question on stderr, the answer a line of stdin: yes only when it says so.
bool confirmed(const std::string& question, std::ostream& err) {
    err << question << " (да/нет) " << std::flush;
    std::string answer;
    // End of input counts as a no; the line break closes the question's line, since no typed Enter
    // did.
    if (!std::getline(std::cin, answer)) {
        err << std::endl;
        return false;
    }
    // Drops the CR of a CRLF line and trailing spaces, so "yes \r" still matches. Leading spaces
    // stay, and make the answer a no.
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) {
        answer.pop_back();
    }
    // Compared whole and byte for byte: a spelling not listed, such as "yEs", is a no.
    for (const char* yes : {"y", "Y", "yes", "Yes", "YES", "д", "Д", "да", "Да", "ДА"}) {
        if (answer == yes) {
            return true;
        }
    }
    return false;
}

// The answered polls of one device, summed while asked to.
class PollAverages : public LineEvents {
  public:
    // Reports that come outside a start()/stop() pair, or from another address, are dropped.
    void polled(const PollReport& report) override {
        std::lock_guard lock(mutex_);
        if (!collecting_ || report.device.address != address_) {
            return;
        }
        // Unanswered polls count as well, so stop() need not wait its full limit for a device that
        // stays silent; only answered ones enter the average.
        ++polls_;
        if (report.reading.event.outcome == LineOutcome::Answered) {
            average_.add(report.reading.pressure, report.reading.temperature);
        }
        polledOnce_.notify_all();
    }
    // start() does not reset this flag: once the port is lost, later calls of stop() return
    // without waiting for a poll.
    void portLost(const SerialPortPtr&) override {
        std::lock_guard lock(mutex_);
        lost_ = true;
        polledOnce_.notify_all();
    }

    // Must come before the device is handed to the owner, or the first report could arrive while
    // collecting_ is still false and be dropped.
    void start(uint8_t address) {
        std::lock_guard lock(mutex_);
        address_ = address;
        average_ = {};
        polls_ = 0;
        collecting_ = true;
    }
    // Once the device has been polled at least once (a slow line may not
    // have got to it yet), or `longest` has passed.
    ReadingAverage stop(std::chrono::milliseconds longest) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so this returns at once when a poll came during
        // the averaging time. The wait releases the mutex, which polled() and portLost() need to
        // get in.
        polledOnce_.wait_for(lock, longest, [this] { return polls_ > 0 || lost_; });
        // Cleared under the same lock as the copy below, so no later report changes the sums
        // between the two.
        collecting_ = false;
        return average_;
    }

  private:
    // Guards the fields below, which the owner's reports and the waiting command both touch.
    std::mutex mutex_;
    std::condition_variable polledOnce_;
    bool collecting_ = false;
    bool lost_ = false;
    uint8_t address_ = 0;
    unsigned polls_ = 0;
    ReadingAverage average_;
};

// Runs `work` as a command of the line's owner and waits for its result.
template <typename Work>
auto onLine(LineOwner& owner, Work work) {
    using Result = decltype(work(std::declval<LineAccess&>()));
    // Held by shared_ptr because std::promise can only be moved, while the lambda that captures it
    // stays copyable this way.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    // The work's result is passed to set_value(), so `work` must return a value; a void one would
    // not compile.
    owner.command([promise, work](LineAccess& line) { promise->set_value(work(line)); });
    return result.get();
}

// The mean of the device's polls over `duration`; none without an answer.
std::optional<ReadingMean> averageReadings(LineOwner& owner, PollAverages& polls, uint8_t address,
                                           std::chrono::milliseconds duration) {
    // --average 0 turns the averaging off altogether: the device is not polled, and the event
    // carries no mean.
    if (duration.count() == 0) {
        return std::nullopt;
    }
    polls.start(address);
    owner.setDevices({PolledDevice{address, 0}});
    // With the default 3000 ms and a poll every 200 ms, about 15 polls fit in at best. On a slow
    // line stop() may then add up to 10 s while it waits for the first one.
    std::this_thread::sleep_until(Clock::now() + duration);
    const ReadingAverage average = polls.stop(std::chrono::seconds(10));
    // The device is taken off the polling list before the caller goes on to its next command.
    owner.setDevices({});
    // Polls without a single answer leave nothing to take a mean of.
    if (average.empty()) {
        return std::nullopt;
    }
    return average.mean();
}

// What the command did, for its event and its words.
struct Finished {
    DeviceEventKind kind = DeviceEventKind::ZeroCalibration;
    CommandOutcome outcome = CommandOutcome::NoAnswer;
    std::string text;
    // The old and new address or rate; a calibration leaves both empty.
    std::optional<uint32_t> from;
    std::optional<uint32_t> to;
    uint8_t addressAfter = 0;  // where the device answers afterwards
};

// A lost port and a damaged reply get the line's own wording; other outcomes, success among them,
// keep the text passed in. The calibration path does not come through here, as its text function
// is given the outcome itself.
std::string failureText(CommandOutcome outcome, const std::string& text) {
    if (outcome == CommandOutcome::PortLost) {
        return LineOutcomeText(LineOutcome::PortLost);
    }
    if (outcome == CommandOutcome::Damaged) {
        return LineOutcomeText(LineOutcome::DamagedReply);
    }
    return text;
}

// The event goes to the device's trail; a serial-less device's trail
// follows it to the key of its new address.
void record(const CliOptions& options, const Finished& done, std::optional<uint16_t> serial,
            std::optional<ReadingMean> before, std::optional<ReadingMean> after,
            std::ostream& err) {
    DeviceEvent event = commandEvent(done.kind, "vornctl", done.outcome, options.address, serial);
    event.from = done.from;
    event.to = done.to;
    event.before = before;
    event.after = after;
    const std::string folder =
        options.journalFolder.empty() ? windowJournalFolder() : options.journalFolder;
    // The event is filed under the address the command was given, even when the change has
    // succeeded.
    const std::string key = journalKey(serial, options.address);
    auto failed = [&](const SystemFailure& failure) {
        err << "vornctl: the event was not recorded in " << failure.what << ": "
            << std::strerror(failure.error) << std::endl;
    };
    // A failed append ends here, before the trail is moved. It is reported on `err` but does not
    // alter the command's exit status, since the change itself has already been tried.
    if (Failable<uint64_t> appended = appendDeviceEvent(folder, key, event); !appended) {
        failed(appended.failure());
        return;
    }
    // addressAfter still holds the old address unless an address change succeeded, so otherwise
    // the two keys are equal and nothing is merged.
    const std::string keyAfter = journalKey(serial, done.addressAfter);
    if (keyAfter != key) {
        if (Failable<void> merged = mergeDeviceEvents(folder, key, keyAfter); !merged) {
            failed(merged.failure());
        }
    }
}

}  // namespace

// The match is exact and case-sensitive; nullopt tells the caller that the word is not one of
// these commands.
std::optional<CliCommand> configureCommandOf(const std::string& word) {
    for (const CommandName& name : kCommands) {
        if (word == name.word) {
            return name.command;
        }
    }
    return std::nullopt;
}

// options.command must already be set, as it decides how many operands are expected; `word` serves
// only the message. Zero, range and factory share the default case with its single address.
void takeConfigureOperands(CliOptions& options, const std::string& word,
                           const std::vector<std::string>& operands) {
    switch (options.command) {
        case CliCommand::SetAddress:
            if (operands.size() != 2) {
                throw CliUsageError("set-address takes two operands, ADDR and NEW");
            }
            options.address = addressOperand("address", operands[0]);
            options.newAddress = addressOperand("new address", operands[1]);
            return;
        case CliCommand::SetBaud: {
            if (operands.size() != 2) {
                throw CliUsageError("set-baud takes two operands, ADDR and RATE");
            }
            options.address = addressOperand("address", operands[0]);
            long long rate = 0;
            const std::string& text = operands[1];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
            // The rate is checked against the table while still a long long, so the cast below
            // cannot wrap a huge number into a valid rate.
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
                !isBaudRate(rate)) {
                throw CliUsageError("set-baud: rate '" + text + "' is not one of " +
                                    baudRatesText());
            }
            options.newRate = static_cast<uint32_t>(rate);
            return;
        }
        default:
            if (operands.size() != 1) {
                throw CliUsageError(word + " takes one operand, the device address");
            }
            options.address = addressOperand("address", operands[0]);
            return;
    }
}

unsigned parseAverageMs(const std::string& value) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds,
                                              std::chars_format::fixed);
    // The fixed format stops at an exponent, so "1e1" is refused for its unread tail. The range
    // test is written as a negation so that "nan", which from_chars accepts, fails it as well.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !(seconds >= 0 && seconds <= 60)) {
        throw CliUsageError("--average '" + value +
                            "' is not a number of seconds in 0..60 (such as 1.5)");
    }
    // "1.5" becomes 1500. A value under half a millisecond rounds to 0, which means no averaging.
    return static_cast<unsigned>(std::lround(seconds * 1000));
}

// Returns kExitDone when the change succeeded, kExitUsage when it was not confirmed or could not
// be asked about, and kExitNoAnswer when it failed. Failed attempts are recorded too; declined
// ones are not.
int configureDevice(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const std::string word = wordOf(options.command);
    if (!options.yes && !stdinIsTerminal()) {
        err << "vornctl: " << word
            << " changes the device and asks first; with no terminal to ask on, give --yes"
            << std::endl;
        return kExitUsage;
    }
    auto declined = [&] {
        err << "vornctl: " << word << ": not confirmed, nothing done" << std::endl;
        return kExitUsage;
    };
    const uint8_t address = options.address;
    const CalibrationKind calibration = calibrationOf(options.command);
    // The question comes before the port is opened. SetBaud is left out because it asks further
    // down, once the device has been checked.
    if (!options.yes && options.command != CliCommand::SetBaud) {
        const std::string question = options.command == CliCommand::SetAddress
                                         ? AddressChangeQuestion(address, options.newAddress)
                                         : CalibrationQuestion(calibration);
        if (!confirmed(question, err)) {
            return declined();
        }
    }

    // Only the first --port is used, and the list must not be empty.
    SerialPortPtr port = OpenSerialPort(options.ports.front(),
                                        LineSettings{options.baud, options.dataBits, options.parity,
                                                     options.stopBits, options.echo});
    // Declared before the owner, which reports to it: locals are destroyed in reverse order, so it
    // outlives the owner.
    PollAverages polls;
    LineOwner owner(polls, kAveragePeriod);
    owner.setPort(port);
    const uint16_t serialRead = onLine(owner, [address](LineAccess& line) {
        DeviceContext context = line.context(address);
        return ReadSerialNumber(context);
    });
    // Without a serial number the command still goes ahead, and the journal key has just the
    // address to go by.
    const std::optional<uint16_t> serial =
        serialRead == kSerialFailure ? std::nullopt : std::optional<uint16_t>(serialRead);

    Finished done;
    done.addressAfter = address;
    if (options.command == CliCommand::SetBaud) {
        done.kind = DeviceEventKind::BaudChange;
        // The rate the port was opened with is taken as the device's present one.
        done.from = options.baud;
        done.to = options.newRate;
        // The model first, as the window checks it before its dialog.
        const CommandOutcome check =
            onLine(owner, [address](LineAccess& line) { return checkBaudChange(line, address); });
        // Nothing has been changed at this point, but the refusal is still recorded, without
        // averages. Outcomes other than NotSupported and PortLost are worded as no answer.
        if (check != CommandOutcome::Done) {
            done.outcome = check;
            done.text =
                check == CommandOutcome::NotSupported
                    ? BaudChangeText(check)
                    : LineOutcomeText(check == CommandOutcome::PortLost ? LineOutcome::PortLost
                                                                        : LineOutcome::NoAnswer);
            record(options, done, serial, std::nullopt, std::nullopt, err);
            err << "vornctl: device " << int{address} << ": " << done.text << std::endl;
            return kExitNoAnswer;
        }
        if (!options.yes && !confirmed(BaudChangeQuestion(address, options.newRate), err)) {
            return declined();
        }
    }

    const std::chrono::milliseconds averaged(options.averageMs);
    // Taken right before the change, so that the event can hold the readings on both sides of it.
    const std::optional<ReadingMean> before = averageReadings(owner, polls, address, averaged);
    switch (options.command) {
        case CliCommand::SetAddress: {
            done.kind = DeviceEventKind::AddressChange;
            done.from = address;
            done.to = options.newAddress;
            const uint8_t newAddress = options.newAddress;
            const AddressChange change = onLine(owner, [address, newAddress](LineAccess& line) {
                return changeDeviceAddress(line, address, newAddress);
            });
            done.outcome = change.outcome;
            done.text = failureText(change.outcome, AddressChangeText(change.outcome));
            // Success is wider than Done. For a change from 5 to 9 that was accepted but is not
            // yet in effect, the trail moves to address 9 while the averaging below still polls 5.
            if (commandSucceeded(change.outcome)) {
                done.addressAfter = newAddress;
            }
            break;
        }
        case CliCommand::SetBaud: {
            const uint8_t code = BaudCodeFor(options.newRate);
            done.outcome = onLine(owner, [address, code](LineAccess& line) {
                return changeDeviceBaud(line, address, code);
            });
            done.text = failureText(done.outcome, BaudChangeText(done.outcome));
            break;
        }
        default:
            done.kind = calibrationEventKind(calibration);
            done.outcome = onLine(owner, [address, calibration](LineAccess& line) {
                return calibrateDevice(line, address, calibration);
            });
            done.text = CalibrationOutcomeText(calibration, done.outcome);
            break;
    }
    // A new address or rate not yet in effect: the device still answers as before.
    const uint8_t pollAfter = done.outcome == CommandOutcome::Done ? done.addressAfter : address;
    const std::optional<ReadingMean> after = averageReadings(owner, polls, pollAfter, averaged);
    owner.stop();
    record(options, done, serial, before, after, err);
    if (commandSucceeded(done.outcome)) {
        out << done.text << std::endl;
        return kExitDone;
    }
    err << "vornctl: device " << int{address} << ": " << done.text << std::endl;
    return kExitNoAnswer;
}
