// The menu "Датчик" (new address, new baud rate) and the group "Калибровка".
// These run on the main thread. Their transactions share the line with the
// selected-device worker and the search through the port's transaction
// lock, which nobody holds while calling into the window, so waiting for it
// is short and cannot deadlock.

#include <QListWidget>
#include <QSignalBlocker>
#include <cstdint>
#include <functional>
#include <string>

#include "app/CTolmexView.h"
#include "app/Prompts.h"
#include "network/CChangeAddress.h"
#include "network/CSpeedDialog.h"
#include "network/DeviceListCommands.h"
#include "network/DeviceProbe.h"
#include "network/SelectedDevice.h"

namespace {

const QString kCaption = QStringLiteral("Датчик Ворн");

// Probes of a new address, and writes of an address or a baud code, before
// giving up.
constexpr int kAddressProbes = 5;
constexpr int kWriteAttempts = 5;

bool portOpen(const SerialPortPtr& port) {
    return port && port->isOpen();
}

// A context of this thread's own for the current device. The worker may be
// polling through the form's context at this moment, and a context's
// buffers are not to be shared by two threads.
DeviceContext ownContextFor(const DeviceContext& current) {
    DeviceContext own;
    own.port = current.port;
    own.address = current.address;
    return own;
}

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
int currentDeviceLine(const CTolmexView& view, uint8_t contextAddress) {
    const int row = selectedLine(*view.connectionList);
    if (row >= 0 && static_cast<size_t>(row) < view.deviceList.size()) {
        return row;
    }
    for (size_t i = 0; i < view.deviceList.size(); ++i) {
        if (view.deviceList.at(i) == contextAddress) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The device has moved to `newAddress`: every line of its old address goes,
// together with its entry, and the new identification text becomes the last
// line, selected. The selection is the program's, so it starts no worker.
void replaceDeviceLine(CTolmexView& view, uint8_t contextAddress, const QString& text,
                       uint8_t newAddress) {
    const int row = currentDeviceLine(view, contextAddress);
    if (row >= 0) {
        const uint8_t oldAddress = view.deviceList.at(static_cast<size_t>(row));
        for (size_t i = view.deviceList.size(); i-- > 0;) {
            if (view.deviceList.at(i) == oldAddress) {
                removeDeviceLine(view, static_cast<int>(i));
            }
        }
    }
    appendDeviceLine(view, text, newAddress);
    const QSignalBlocker quiet(view.connectionList);
    view.connectionList->setCurrentRow(view.connectionList->count() - 1);
}

// Steps after the polling has been told to stop: is the address free, the
// write, and whether the device already answers there.
void moveDevice(CTolmexView& view, SerialPort& port, DeviceContext& device, uint8_t newAddress) {
    const ProbeResult before = ProbeRepeated(port, newAddress, kAddressProbes);
    // Damaged replies mean something is there: writing onto that address
    // would put two devices on one address.
    if (before.outcome != ProbeResult::Outcome::NoAnswer) {
        prompts().message("Устройство с таким номером уже есть в сети", kCaption,
                          PromptIcon::Warning);
        return;
    }
    if (!writeRepeated([&] { return WriteDeviceAddress(device, newAddress); })) {
        prompts().message(
            "Программе не удалось изменить адрес устройства. Убедитесь в "
            "надежности аппаратуры и попробуйте еще раз",
            kCaption, PromptIcon::None);
        return;
    }
    const ProbeResult after = ProbeRepeated(port, newAddress, kAddressProbes);
    switch (after.outcome) {
        case ProbeResult::Outcome::NoAnswer:
            prompts().message("Изменения вступят в силу после повторного включения датчика",
                              kCaption, PromptIcon::None);
            return;
        case ProbeResult::Outcome::Damaged:
            return;
        case ProbeResult::Outcome::Identified:
            break;
    }
    prompts().message("Адрес устройства изменен.", kCaption, PromptIcon::None);
    replaceDeviceLine(view, device.address, QString::fromStdString(after.text), newAddress);
}

void calibrate(CTolmexView& view, CalibrationKind kind) {
    if (!portOpen(view.port) || !view.deviceContext) {
        return;
    }
    DeviceContext own = ownContextFor(*view.deviceContext);
    Calibrate(kind, own, [](const std::string& question) {
        return prompts().message(QString::fromStdString(question), kCaption, PromptIcon::None,
                                 PromptButtons::YesNo) == PromptAnswer::Yes;
    });
}

}  // namespace

void CTolmexView::OnChangeAddress() {
    if (!portOpen(port) || !deviceContext) {
        prompts().message("Откройте порт и выберите датчик", "ДАтчик Ворн", PromptIcon::Warning);
        return;
    }
    CChangeAddress dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The port may have been closed, or the device given up, while the
    // dialog was open.
    const SerialPortPtr line = port;
    const DeviceContextPtr current = deviceContext;
    if (!portOpen(line) || !current) {
        return;
    }
    stopEvent.set();
    DeviceContext device = ownContextFor(*current);
    moveDevice(*this, *line, device, dialog.newAddress);
    startSelectedDeviceWorker(*this);
}

void CTolmexView::OnChangeBaudRate() {
    if (!portOpen(port)) {
        prompts().message("Порт не открыт", "датчик Ворн", PromptIcon::Warning);
        return;
    }
    if (!deviceContext) {
        prompts().message("Устройство не выбрано!", kCaption, PromptIcon::Warning);
        return;
    }
    DeviceContext device = ownContextFor(*deviceContext);
    const uint16_t model = ReadModel(device);
    if (model == kModelFailure) {
        return;
    }
    if (!hasCalibrations(model)) {
        prompts().message("Для этой модели изменение скорости передачи не предусмотрено", kCaption,
                          PromptIcon::Warning);
        return;
    }
    CSpeedDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    stopEvent.set();
    const uint8_t code = CSpeedDialog::BaudCodeForIndex(dialog.rateIndex);
    if (writeRepeated([&] { return WriteBaudCode(device, code); })) {
        prompts().message(
            "Скорость установлена. Изменения вступять в силу после повторного включения датчика",
            kCaption, PromptIcon::None);
    } else {
        prompts().message("Неудалось установить выбранную скорость", kCaption, PromptIcon::Warning);
    }
    startSelectedDeviceWorker(*this);
}

void CTolmexView::OnZeroCalibration() {
    calibrate(*this, CalibrationKind::Zero);
}

void CTolmexView::OnRangeCalibration() {
    calibrate(*this, CalibrationKind::Range);
}

void CTolmexView::OnFactoryCalibration() {
    calibrate(*this, CalibrationKind::Factory);
}
