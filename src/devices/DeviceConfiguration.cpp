#include "devices/DeviceConfiguration.h"

#include <cstdint>
#include <memory>
#include <string>

#include "devices/DeviceListCommands.h"
#include "devices/DeviceProbe.h"
#include "devices/DeviceView.h"
#include "devices/SelectedDevice.h"
#include "dialogs/CChangeAddress.h"
#include "dialogs/CSpeedDialog.h"
#include "dialogs/Prompts.h"
#include "session/Session.h"
#include "texts/LinkTexts.h"

namespace {

const QString kCaption = QStringLiteral("Датчик Ворн");

// Probes of a new address, and writes of an address or a baud code, before
// giving up.
constexpr int kAddressProbes = 5;
constexpr int kWriteAttempts = 5;

// Runs `write` until it returns 0, kWriteAttempts times in all at most.
bool writeRepeated(const std::function<int()>& write) {
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (write() == 0) {
            return true;
        }
    }
    return false;
}

// The line that stands for the current device: the selected one, or, with
// none selected, the first whose address is the context's; -1 when there is
// none.
int currentDeviceLine(const Session& session, const DeviceView& view, uint8_t contextAddress) {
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
        const uint8_t oldAddress = session.deviceList().at(static_cast<size_t>(row));
        for (size_t i = session.deviceList().size(); i-- > 0;) {
            if (session.deviceList().at(i) == oldAddress) {
                removeDeviceLine(session, view, static_cast<int>(i));
            }
        }
    }
    appendDeviceLine(session, text, newAddress, rate);
    view.selectLineQuietly(static_cast<int>(session.deviceList().size()) - 1);
}

// What the address change found on the line.
struct AddressOutcome {
    enum class Kind { Taken, WriteFailed, NotYet, Damaged, Moved };
    Kind kind = Kind::Damaged;
    std::string text;  // the identification at the new address, when Moved
};

// Is the address free, the write, and whether the device already answers
// there. The line owner's thread.
AddressOutcome moveDevice(LineAccess& line, uint8_t address, uint8_t newAddress) {
    if (!line.port()) {
        return {AddressOutcome::Kind::WriteFailed, {}};
    }
    SerialPort& port = *line.port();
    DeviceContext device = line.context(address);
    const ProbeResult before = probeRepeated(port, newAddress, kAddressProbes);
    // Damaged replies mean something is there: writing onto that address
    // would put two devices on one address.
    if (before.outcome != ProbeResult::Outcome::NoAnswer) {
        return {AddressOutcome::Kind::Taken, {}};
    }
    if (!writeRepeated([&] { return WriteDeviceAddress(device, newAddress); })) {
        return {AddressOutcome::Kind::WriteFailed, {}};
    }
    const ProbeResult after = probeRepeated(port, newAddress, kAddressProbes);
    switch (after.outcome) {
        case ProbeResult::Outcome::NoAnswer:
            return {AddressOutcome::Kind::NotYet, {}};
        case ProbeResult::Outcome::Damaged:
            return {AddressOutcome::Kind::Damaged, {}};
        case ProbeResult::Outcome::Identified:
            break;
    }
    return {AddressOutcome::Kind::Moved, after.text};
}

}  // namespace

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
        prompts().message("Откройте порт и выберите датчик", "ДАтчик Ворн", PromptIcon::Warning);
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
    selected_.stop();
    const PolledDevice device = *session_.current();
    const uint8_t newAddress = dialog.newAddress;
    runOnLine(
        [device, newAddress](LineAccess& line) {
            line.setRate(device.rate);
            return moveDevice(line, device.address, newAddress);
        },
        [this, device, newAddress](const AddressOutcome& outcome) {
            switch (outcome.kind) {
                case AddressOutcome::Kind::Taken:
                    prompts().message("Устройство с таким номером уже есть в сети", kCaption,
                                      PromptIcon::Warning);
                    break;
                case AddressOutcome::Kind::WriteFailed:
                    prompts().message(
                        "Программе не удалось изменить адрес устройства. Убедитесь в "
                        "надежности аппаратуры и попробуйте еще раз",
                        kCaption, PromptIcon::None);
                    break;
                case AddressOutcome::Kind::NotYet:
                    prompts().message("Изменения вступят в силу после повторного включения датчика",
                                      kCaption, PromptIcon::None);
                    break;
                case AddressOutcome::Kind::Damaged:
                    break;
                case AddressOutcome::Kind::Moved:
                    prompts().message("Адрес устройства изменен.", kCaption, PromptIcon::None);
                    replaceDeviceLine(session_, view_, device.address,
                                      QString::fromStdString(outcome.text), newAddress,
                                      device.rate);
                    break;
            }
            selected_.start();
        });
}

void DeviceConfiguration::changeBaudRate(QWidget* dialogParent) {
    if (busy_) {
        return;
    }
    if (!session_.portOpen()) {
        prompts().message("Порт не открыт", "датчик Ворн", PromptIcon::Warning);
        return;
    }
    if (!session_.current()) {
        prompts().message("Устройство не выбрано!", kCaption, PromptIcon::Warning);
        return;
    }
    const PolledDevice device = *session_.current();
    runOnLine(
        [device](LineAccess& line) {
            line.setRate(device.rate);
            DeviceContext context = line.context(device.address);
            return ReadModel(context);
        },
        [this, device, dialogParent](uint16_t model) {
            if (model == kModelFailure) {
                return;
            }
            if (!hasCalibrations(model)) {
                prompts().message("Для этой модели изменение скорости передачи не предусмотрено",
                                  kCaption, PromptIcon::Warning);
                return;
            }
            CSpeedDialog dialog(dialogParent);
            if (dialog.exec() != QDialog::Accepted) {
                return;
            }
            selected_.stop();
            const uint8_t code = CSpeedDialog::BaudCodeForIndex(dialog.rateIndex);
            runOnLine(
                [device, code](LineAccess& line) {
                    line.setRate(device.rate);
                    DeviceContext context = line.context(device.address);
                    return writeRepeated([&] { return WriteBaudCode(context, code); });
                },
                [this](bool written) {
                    if (written) {
                        prompts().message(
                            "Скорость установлена. Изменения вступять в силу после "
                            "повторного включения датчика",
                            kCaption, PromptIcon::None);
                    } else {
                        prompts().message("Неудалось установить выбранную скорость", kCaption,
                                          PromptIcon::Warning);
                    }
                    selected_.start();
                });
        });
}

void DeviceConfiguration::calibrate(CalibrationKind kind) {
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
    runOnLine(
        [device, kind](LineAccess& line) {
            line.setRate(device.rate);
            DeviceContext context = line.context(device.address);
            return Calibrate(kind, context, [](CalibrationKind) { return true; });
        },
        [this](int sent) {
            if (sent > 0 && calibrated) {
                calibrated();
            }
        });
}
