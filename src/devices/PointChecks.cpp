/*
 * Opens one point-check dialog for the selected device and picks its default run. open() needs an
 * open port, a current device and both limits read; it then hands the dialog a copy of the
 * address, serial and limits. The run starts as AsFound, turns AsLeft once deviceCalibrated() has
 * been called, and falls back when the model emits identityCleared, which also ends the dialog.
 */
#include "devices/PointChecks.h"

#include "devices/PointCheckDialog.h"
#include "devices/SelectedDeviceModel.h"
#include "dialogs/Prompts.h"
#include "keeping/HistoryRecorder.h"
#include "recording/DeviceJournals.h"
#include "session/Session.h"

PointChecks::PointChecks(Session& session, SelectedDeviceModel& model, HistoryRecorder* recorder,
                         QObject* parent)
    : QObject(parent), session_(session), model_(model), recorder_(recorder) {
    // Another selection (or none): a new device, found as it is.
    connect(&model_, &SelectedDeviceModel::identityCleared, this, [this] {
        calibrated_ = false;
        if (dialog_) {
            dialog_->deviceGone();
            dialog_.reset();
        }
    });
}

// Defined here, where PointCheckDialog is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
PointChecks::~PointChecks() = default;

PointCheckDialog* PointChecks::dialog() const {
    // A closed dialog stays in dialog_, hidden, until open() replaces it or the identity is
    // cleared, so visibility decides.
    return dialog_ && dialog_->isVisible() ? dialog_.get() : nullptr;
}

void PointChecks::deviceCalibrated() {
    calibrated_ = true;
    if (dialog_) {
        dialog_->deviceCalibrated();
    }
}

void PointChecks::open(QWidget* parent) {
    if (dialog()) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    const DeviceIdentity& identity = model_.identity();
    const bool limitsRead = identity.lowerLimit && identity.upperLimit &&
                            *identity.lowerLimit != kLimitFailure &&
                            *identity.upperLimit != kLimitFailure;
    if (!session_.portOpen() || !session_.current() || !limitsRead) {
        prompts().message("Откройте порт и выберите датчик", "Датчик Ворн", PromptIcon::Warning,
                          PromptButtons::Ok);
        return;
    }
    PointCheckDialog::Device device;
    device.address = session_.current()->address;
    device.serial = identity.knownSerial();
    device.lower = *identity.lowerLimit;
    device.upper = *identity.upperLimit;
    // Without journals, folder and key keep their defaults.
    if (recorder_ && recorder_->journals()) {
        device.folder = recorder_->journals()->folder();
        device.key = recorder_->keyOf(*session_.current(), device.serial);
    }
    dialog_ = std::make_unique<PointCheckDialog>(
        model_, session_.workers(), device,
        calibrated_ ? PointCheckResult::Run::AsLeft : PointCheckResult::Run::AsFound, parent);
    dialog_->show();
}
