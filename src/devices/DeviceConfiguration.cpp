/*
 * Carries out the address change, the baud rate change and the calibration of the current device.
 * Each checks the port and the device, asks the user, and passes its transactions to the line's
 * owner through runOnLine(), whose callback then records the event and reports the outcome. The
 * device, its serial number and its readings before the command are copied into the callback,
 * because the session may have moved on by the time it runs. The address and baud rate changes
 * stop the selected device's worker before they write and start it again at the end of their
 * callbacks.
 */
#include "devices/DeviceConfiguration.h"

#include <cstdint>
#include <memory>
#include <string>

#include "devices/ConfigurationEvents.h"
#include "devices/DeviceListCommands.h"
#include "devices/DeviceView.h"
#include "devices/SelectedDevice.h"
#include "dialogs/CChangeAddress.h"
#include "dialogs/CSpeedDialog.h"
#include "dialogs/Prompts.h"
#include "line/DeviceCommands.h"
#include "recording/CommandEvents.h"
#include "session/Session.h"
#include "texts/ConfigurationTexts.h"
#include "texts/LinkTexts.h"

namespace {

const QString kCaption = QString::fromUtf8(kDeviceCaption);

// The line that stands for the current device: the selected one, or, with
// none selected, the first whose address is the context's; -1 when there is
// none.
int currentDeviceLine(const Session& session, const DeviceView& view, uint8_t contextAddress) {
    // The view's row is checked against the list before use, so a row past its end falls through
    // to the search by address.
    const int row = view.selectedLine();
    if (row >= 0 && static_cast<size_t>(row) < session.deviceList().size()) {
        return row;
    }
    for (size_t i = 0; i < session.deviceList().size(); ++i) {
        if (session.deviceList().at(i) == contextAddress) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The device has moved to `newAddress`: every line of its old address goes,
// together with its entry, and the new identification text becomes the last
// line, selected. The selection is the program's, so it starts no worker.
void replaceDeviceLine(Session& session, DeviceView& view, uint8_t contextAddress,
                       const QString& text, uint8_t newAddress, uint32_t rate) {
    const int row = currentDeviceLine(session, view, contextAddress);
    if (row >= 0) {
        // Read before anything is removed: afterwards the row may hold another device or none.
        const uint8_t oldAddress = session.deviceList().at(static_cast<size_t>(row));
        // Walked from the end, because removing line i shifts only the lines after it, which have
        // been looked at already. Going upwards would skip the line that slides into the gap.
        for (size_t i = session.deviceList().size(); i-- > 0;) {
            if (session.deviceList().at(i) == oldAddress) {
                removeDeviceLine(session, view, static_cast<int>(i));
            }
        }
    }
    appendDeviceLine(session, text, newAddress, rate);
    // The new line was appended, so it is the last one; each removal above has cleared the
    // selection, which is set again here.
    view.selectLineQuietly(static_cast<int>(session.deviceList().size()) - 1);
}

}  // namespace

DeviceConfiguration::DeviceConfiguration(Session& session, DeviceView& view,
                                         SelectedDevice& selected, HistoryRecorder* recorder)
    : session_(session),
      view_(view),
      selected_(selected),
      events_(std::make_unique<ConfigurationEvents>(session, recorder)) {}

DeviceConfiguration::~DeviceConfiguration() = default;

// The callback takes whatever `work` returned, so one helper serves both AddressChange and
// CommandOutcome. The busy flag and the busy display go up before the command is queued and are
// down again when `done` starts; a `done` that calls runOnLine() itself, as the baud rate change
// does, raises them anew.
template <typename Work, typename Done>
void DeviceConfiguration::runOnLine(Work work, Done done) {
    busy_ = true;
    view_.showBusy(true);
    session_.line().command(std::move(work), [this, done = std::move(done)](const auto&... result) {
        view_.showBusy(false);
        busy_ = false;
        done(result...);
    });
}

void DeviceConfiguration::changeAddress(QWidget* dialogParent) {
    if (busy_) {
        return;
    }
    if (!session_.portOpen() || !session_.current()) {
        prompts().message(kNoPortOrDeviceText, kNoPortOrDeviceCaption, PromptIcon::Warning);
        return;
    }
    CChangeAddress dialog(dialogParent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The port may have been closed, or the device given up, while the
    // dialog was open.
    if (!session_.portOpen() || !session_.current()) {
        return;
    }
    // Stopped only once the user has accepted and the checks have passed, so the early returns
    // above leave the worker running. From here on the callback has to start it again.
    selected_.stop();
    const PolledDevice device = *session_.current();
    const uint8_t newAddress = dialog.newAddress;
    const std::optional<uint16_t> serial = events_->serialOf(device);
    // Taken before the command is queued: recentReadings() looks back from the present moment, so
    // in the callback its window could already hold polls made after the change.
    const std::optional<ReadingMean> before = events_->recentReadings(device);
    runOnLine(
        [device, newAddress](LineAccess& line) {
            // The line is shared by devices that may answer at different rates, so each command
            // sets its own device's rate first. A rate of 0 stands for the port's own setting, as
            // the baud rate event below shows.
            line.setRate(device.rate);
            return changeDeviceAddress(line, device.address, newAddress);
        },
        [this, device, newAddress, serial, before](const AddressChange& change) {
            DeviceEvent event = commandEvent(DeviceEventKind::AddressChange, "vorn", change.outcome,
                                             device.address, serial);
            event.from = device.address;
            event.to = newAddress;
            event.before = before;
            // Until a restart the device answers where it was.
            const PolledDevice after = change.outcome == CommandOutcome::Done
                                           ? PolledDevice{newAddress, device.rate}
                                           : device;
            // Recorded before the message box and before the list changes: the wait for readings
            // starts at this call, and the trail's key is looked up under the old address.
            events_->recordAfterPolls(std::move(event), device, after);
            const QString text = QString::fromStdString(AddressChangeText(change.outcome));
            // An outcome without a text is passed over in silence.
            if (!text.isEmpty()) {
                const bool warning = change.outcome == CommandOutcome::AddressTaken;
                prompts().message(text, kCaption, warning ? PromptIcon::Warning : PromptIcon::None);
            }
            if (change.outcome == CommandOutcome::Done) {
                replaceDeviceLine(session_, view_, device.address,
                                  QString::fromStdString(change.identification), newAddress,
                                  device.rate);
            }
            // Comes after the line is replaced, so the worker starts on the new address; the quiet
            // selection above does not start it. It runs for each outcome, as the worker was
            // stopped in any case.
            selected_.start();
        });
}

void DeviceConfiguration::changeBaudRate(QWidget* dialogParent) {
    if (busy_) {
        return;
    }
    if (!session_.portOpen()) {
        prompts().message(kPortNotOpenText, kPortNotOpenCaption, PromptIcon::Warning);
        return;
    }
    if (!session_.current()) {
        prompts().message(kNoDeviceText, kCaption, PromptIcon::Warning);
        return;
    }
    const PolledDevice device = *session_.current();
    // The change takes two commands: this one only checks whether the device allows a new rate,
    // and the speed dialog opens in its callback. The user is thus not asked for a rate that could
    // not be set.
    runOnLine(
        [device](LineAccess& line) {
            line.setRate(device.rate);
            return checkBaudChange(line, device.address);
        },
        [this, device, dialogParent](CommandOutcome check) {
            const std::optional<uint16_t> serial = events_->serialOf(device);
            // Only a failed check is recorded here, at once and without readings. After a passed
            // one the second command records its own outcome, and a dialog that is cancelled
            // leaves no event.
            if (check != CommandOutcome::Done) {
                events_->recordNow(commandEvent(DeviceEventKind::BaudChange, "vorn", check,
                                                device.address, serial),
                                   device);
            }
            // A model that cannot be read ends it without a word.
            if (check == CommandOutcome::NoAnswer || check == CommandOutcome::PortLost) {
                return;
            }
            if (check != CommandOutcome::Done) {
                prompts().message(QString::fromStdString(BaudChangeText(check)), kCaption,
                                  PromptIcon::Warning);
                return;
            }
            CSpeedDialog dialog(dialogParent);
            if (dialog.exec() != QDialog::Accepted) {
                return;
            }
            // The worker ran on through the check and the dialog; it stops only now that a write
            // follows.
            selected_.stop();
            const uint8_t code = CSpeedDialog::BaudCodeForIndex(dialog.rateIndex);
            // Stays empty when the dialog's index lies outside the list of rates, and the event
            // then names no new rate.
            std::optional<uint32_t> rate;
            if (dialog.rateIndex >= 0 &&
                dialog.rateIndex < static_cast<int>(CSpeedDialog::Rates().size())) {
                rate = CSpeedDialog::Rates()[static_cast<size_t>(dialog.rateIndex)];
            }
            const std::optional<ReadingMean> before = events_->recentReadings(device);
            runOnLine(
                [device, code](LineAccess& line) {
                    line.setRate(device.rate);
                    return changeDeviceBaud(line, device.address, code);
                },
                [this, device, serial, rate, before](CommandOutcome outcome) {
                    DeviceEvent event = commandEvent(DeviceEventKind::BaudChange, "vorn", outcome,
                                                     device.address, serial);
                    // A device with rate 0 is polled at the port's setting, so the old rate is
                    // read from there. For a port at 9600 the event says 9600, not 0; if the port
                    // is gone, the old rate is left out.
                    if (device.rate != 0) {
                        event.from = device.rate;
                    } else if (session_.port()) {
                        event.from = session_.port()->lineSettings().baudRate;
                    }
                    event.to = rate;
                    event.before = before;
                    // The new rate takes effect after a restart, so the readings after are awaited
                    // from the device at its old rate.
                    events_->recordAfterPolls(std::move(event), device, device);
                    // Success is AfterRestart here, not Done as with the other two commands.
                    const bool written = outcome == CommandOutcome::AfterRestart;
                    prompts().message(QString::fromStdString(BaudChangeText(outcome)), kCaption,
                                      written ? PromptIcon::None : PromptIcon::Warning);
                    selected_.start();
                });
        });
}

void DeviceConfiguration::calibrate(CalibrationKind kind) {
    // Ends silently, without the boxes the other two commands show.
    if (busy_ || !session_.portOpen() || !session_.current()) {
        return;
    }
    // Asked before the line is touched: the question never waits on it.
    const QString question = QString::fromStdString(CalibrationQuestion(kind));
    if (prompts().message(question, kCaption, PromptIcon::None, PromptButtons::YesNo) !=
        PromptAnswer::Yes) {
        return;
    }
    // The port may have been closed, or the device given up, meanwhile.
    if (!session_.portOpen() || !session_.current()) {
        return;
    }
    const PolledDevice device = *session_.current();
    // Looked up after the question has been answered, so that the readings before are those of the
    // last span before the calibration and not from when the box opened.
    const std::optional<uint16_t> serial = events_->serialOf(device);
    const std::optional<ReadingMean> before = events_->recentReadings(device);
    runOnLine(
        [device, kind](LineAccess& line) {
            line.setRate(device.rate);
            return calibrateDevice(line, device.address, kind);
        },
        [this, device, kind, serial, before](CommandOutcome outcome) {
            DeviceEvent event =
                commandEvent(calibrationEventKind(kind), "vorn", outcome, device.address, serial);
            event.before = before;
            events_->recordAfterPolls(std::move(event), device, device);
            // The callback is optional, and calling an empty std::function would throw.
            if (outcome == CommandOutcome::Done && calibrated) {
                calibrated();
            }
        });
}
