// The selected device, and every device's polls as the window takes them.

#include "devices/SelectedDevice.h"

#include "devices/PortRecovery.h"
#include "devices/SelectedDeviceModel.h"
#include "devices/SelectedDeviceTicks.h"
#include "keeping/HistoryRecorder.h"
#include "recording/LocalTime.h"
#include "recording/MeasurementHistory.h"
#include "session/Session.h"

namespace {

// Runs inside a line command, after the caller has set the device's rate: the context takes only
// an address.
DeviceIdentity readIdentity(LineAccess& line, uint8_t address) {
    DeviceContext context = line.context(address);
    return ReadIdentity(context);
}

}  // namespace

SelectedDevice::SelectedDevice(Session& session, DeviceView& view, SelectedDeviceModel& model,
                               MeasurementHistory& history, SelectedDeviceTicks& ticks,
                               PortRecovery& recovery, HistoryRecorder* recorder)
    : session_(session),
      view_(view),
      model_(model),
      history_(history),
      ticks_(ticks),
      recovery_(recovery),
      recorder_(recorder) {
    connect(&session_.line(), &QueuedLine::polled, this,
            [this](const PollReport& report) { onPolled(report); });
    connect(&session_.line(), &QueuedLine::portLost, this,
            [this](const SerialPortPtr& port) { onPortLost(port); });
    // Only a loss that left something to resume makes gaps; otherwise the seconds without a port
    // go unrecorded.
    connect(&recovery_, &PortRecovery::secondWithoutPort, this, [this] {
        if (resumeWhenBack_) {
            ticks_.onPortMissing();
        }
    });
    connect(&recovery_, &PortRecovery::portBack, this, [this] {
        // What was known of identities belongs to the port before the loss. The flag is cleared
        // before start(), which selects the line afresh and reads its identity again.
        identities_.forgetAll();
        if (resumeWhenBack_) {
            resumeWhenBack_ = false;
            start();
        }
    });
    connect(&recovery_, &PortRecovery::lookingEnded, this, [this] { resumeWhenBack_ = false; });
}

void SelectedDevice::start() {
    stop();
    // Numbers this selection so that a read still queued for an earlier one is recognised. If
    // selection 4 is being read when 5 is made, its identity arrives with 4, differs from
    // selection_ and is not shown.
    ++selection_;
    const int row = view_.selectedLine();
    if (row < 0 || static_cast<size_t>(row) >= session_.deviceList().size() ||
        !session_.portOpen()) {
        session_.deselect();
        return;
    }
    // A copy, because the read ends later, when the row may hold another device or none.
    const PolledDevice device = session_.deviceList().device(static_cast<size_t>(row));
    session_.select(device);
    identities_.reading(device);
    view_.showBusy(true);
    const uint64_t selection = selection_;
    session_.line().command(
        [address = device.address, rate = device.rate](LineAccess& line) {
            // The line may still be at the rate of another device, so the rate is set before
            // anything is asked.
            line.setRate(rate);
            return readIdentity(line, address);
        },
        [this, selection, device](const DeviceIdentity& identity) {
            view_.showBusy(false);
            // Done even for an overtaken selection, since what was read still holds for that
            // device; onIdentity() alone checks the number.
            noteIdentity(device, identity);
            onIdentity(selection, identity);
        });
}

void SelectedDevice::stop() {
    if (!shown_ && !ticks_.isPolling()) {
        return;
    }
    // Cleared before the model emits its signals, so their receivers find the device no longer
    // shown. clearIdentity() also makes PointChecks close its dialog and forget the calibration.
    shown_ = false;
    ticks_.stop();
    model_.clearIdentity();
    model_.clearValues();
}

void SelectedDevice::release() {
    stop();
    ++selection_;
    session_.deselect();
    identities_.forgetAll();
}

void SelectedDevice::onIdentity(uint64_t selection, const DeviceIdentity& identity) {
    // The port may have been released or the device given up while the read was under way.
    if (selection != selection_ || !session_.current()) {
        return;
    }
    showIdentity(identity);
    shown_ = true;
    ticks_.start();
}

void SelectedDevice::noteIdentity(PolledDevice device, const DeviceIdentity& identity) {
    const std::optional<uint16_t> serial = identity.knownSerial();
    // The watch hears of a failed read too, as a serial number that is not known, so that the
    // device can be read again later.
    identities_.read(device, serial.has_value(), IdentityWatch::Clock::now());
    session_.deviceList().noteIdentity(device, identity.knownModel(), serial);
    if (serial && recorder_) {
        recorder_->identified(device.address, device.rate, *serial, identity.knownModel());
    }
}

void SelectedDevice::showIdentity(const DeviceIdentity& identity) {
    // A failed model read leaves the last model read.
    const uint16_t model =
        identity.model && *identity.model != kModelFailure ? *identity.model : model_.lastModel();
    // The history takes the model only along with a serial number.
    if (identity.serialNumber) {
        history_.currentDeviceNumber = *identity.serialNumber;
        history_.serialNumber = *identity.serialNumber;
        history_.model = model;
    }
    // Needs a current device, which both callers check first. The serial number may be empty here;
    // the address and rate then tell the device.
    if (recorder_) {
        recorder_->showDevice(identity.knownSerial(), session_.current()->address,
                              session_.current()->rate, identity.knownModel());
    }
    // Last, so that those who follow identityChanged find the history and the recorder already on
    // this device.
    model_.setIdentity(identity);
}

void SelectedDevice::onPolled(const PollReport& report) {
    const UtcInstant at = utcInstantOf(report.time);
    const int64_t sampleUtc = at.seconds;
    const bool answered = report.reading.event.outcome == LineOutcome::Answered;
    std::optional<float> pressure;
    std::optional<float> temperature;
    // Without an answer both stay empty and are recorded as NO_VALUE, not as 0. Pressure keeps two
    // decimals and temperature one: 42.428 gives 42.42 and 21.57 gives 21.5.
    if (answered) {
        pressure = truncatePressure(report.reading.pressure);
        temperature = truncateTemperature(report.reading.temperature);
    }
    session_.deviceList().notePoll(report, sampleUtc, pressure, temperature);
    if (identities_.polled(report.device, answered, IdentityWatch::Clock::now())) {
        readIdentityOf(report.device);
    }
    // Each poll takes one of two ways to the recorder: the shown device's through the tick, which
    // also feeds the history and the form, another's through devicePolled() below. A selected
    // device whose identity is still being read goes the second way. The tick gets the untruncated
    // reading and truncates it itself.
    if (shown_ && session_.current() && *session_.current() == report.device) {
        ticks_.onMeasurement(measurementResultOf(report.reading), at, sampleOutcomeOf(report),
                             report.reading.event.exceptionCode);
    } else if (const DeviceList::Entry* entry = session_.deviceList().find(report.device);
               entry && recorder_) {
        // A device no longer in the list has no entry, and its poll is not recorded.
        recorder_->devicePolled({report.device.address, report.device.rate, entry->serialNumber,
                                 entry->identityRead, sampleUtc, pressure.value_or(NO_VALUE),
                                 temperature.value_or(NO_VALUE), sampleOutcomeOf(report),
                                 entry->model, at.milliseconds,
                                 report.reading.event.exceptionCode});
    }
}

void SelectedDevice::readIdentityOf(PolledDevice device) {
    // A command, so it gets the line between two polls however busy they
    // keep it; the watch keeps it rare.
    session_.line().command(
        [device](LineAccess& line) {
            line.setRate(device.rate);
            return readIdentity(line, device.address);
        },
        [this, device](const DeviceIdentity& identity) {
            noteIdentity(device, identity);
            // The selected device that was unknown fills the form in.
            if (shown_ && session_.current() && *session_.current() == device &&
                identity.knownSerial()) {
                // Not onIdentity(): the ticks already run, and only the fields are filled in.
                showIdentity(identity);
            }
        });
}

void SelectedDevice::onPortLost(const SerialPortPtr& port) {
    // Closed or replaced by the user meanwhile: nothing of it to look for.
    if (!port || session_.port() != port) {
        return;
    }
    // Kept before stop() clears shown_. The missing second is ticked first as well, while the
    // device's values are still there to go stale.
    const bool polling = shown_;
    if (polling) {
        ticks_.onPortMissing();  // the second that found it gone
    }
    stop();
    // A command that found the port gone has already given up its device;
    // the line still selected is what to poll once the port is back.
    resumeWhenBack_ = session_.current().has_value() || view_.selectedLine() >= 0;
    // resumeWhenBack_ is settled before portLost() releases the session's port, and the recovery's
    // signals then act on it.
    identities_.forgetAll();
    recovery_.portLost();
}
