#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>

#include "recording/PointCheck.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class SelectedDeviceModel;
class WorkerThreads;

// "Проверка по точкам" of the selected device: a table of reference
// pressures (0, 25, 50, 75 and 100 % of the span, editable), the tolerance,
// the averaging time and the run. "Измерить" takes the device's own polls,
// as the window gets them, for the seconds given, counting down with the
// live spread, then fills the row and writes the point to the device's
// audit trail on a worker thread. Main thread; not modal, so the window
// goes on meanwhile.
class PointCheckDialog : public QDialog {
    Q_OBJECT
  public:
    // The device checked; `folder` empty: its trail is not kept.
    struct Device {
        uint8_t address = 0;
        std::optional<uint16_t> serial;
        float lower = 0;
        float upper = 0;
        std::string folder;
        std::string key;
    };
    // Columns of the table.
    enum Column { kReference, kReading, kSpread, kErrorKpa, kErrorPercent, kVerdict, kColumns };

    PointCheckDialog(SelectedDeviceModel& model, WorkerThreads& workers, const Device& device,
                     PointCheckResult::Run run, QWidget* parent = nullptr);
    ~PointCheckDialog() override;

    const Device& device() const { return device_; }
    bool measuring() const { return measurement_.has_value(); }
    PointCheckResult::Run run() const;
    // The device has been calibrated: later points are as left.
    void deviceCalibrated();
    // The device is no longer the selected one: a point under way is
    // dropped unrecorded, and the dialog closes.
    void deviceGone();
    // Closed ("Закрыть", Esc): a point under way is dropped unrecorded.
    void reject() override;

    // Points written to the trail (or not) so far, for the window's tests.
    int recorded() const { return recorded_; }

  signals:
    void pointRecorded(bool written);

  private:
    void measure();
    void onTick(bool answered, float pressure, float temperature);
    void onSecond();
    void finish();
    void showProgress();
    void setEditable(bool editable);
    void clearResults();
    void record(const DeviceEvent& event);
    void warn(const QString& text);

    SelectedDeviceModel& model_;
    WorkerThreads& workers_;
    const Device device_;

    QLabel* deviceLabel_;
    QTableWidget* table_;
    QLineEdit* toleranceEdit_;
    QSpinBox* secondsBox_;
    QRadioButton* asFoundButton_;
    QRadioButton* asLeftButton_;
    QPushButton* measureButton_;
    QPushButton* closeButton_;
    QLabel* status_;

    std::optional<PointMeasurement> measurement_;
    int row_ = -1;
    int secondsLeft_ = 0;
    QTimer second_;
    int recorded_ = 0;
};
