#pragma once

#include <QObject>
#include <memory>

class HistoryRecorder;
class PointCheckDialog;
class QWidget;
class SelectedDeviceModel;
class Session;

// "Датчик → Проверка по точкам…": opens the point checks of the selected
// device, and knows which run they are by default: as found until the
// device has been calibrated since it was selected, as left after. Main
// thread.
class PointChecks : public QObject {
  public:
    // `recorder` tells where the device's trail lives (none: not kept).
    PointChecks(Session& session, SelectedDeviceModel& model, HistoryRecorder* recorder,
                QObject* parent = nullptr);
    ~PointChecks() override;

    // Opens the dialog for the selected device (raises it when open); says
    // so instead without a device whose range has been read.
    void open(QWidget* parent);
    // A calibration of the selected device has been run.
    void deviceCalibrated();

    // The dialog while it is open; null otherwise.
    PointCheckDialog* dialog() const;

  private:
    Session& session_;
    SelectedDeviceModel& model_;
    HistoryRecorder* recorder_;
    bool calibrated_ = false;
    std::unique_ptr<PointCheckDialog> dialog_;
};
