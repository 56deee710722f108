#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sheets/SampleWindow.h"
#include "window/FormSubsystems.h"
#include "window/FormWidgets.h"

class AllDevicesWindow;
class EventListWindow;
class HistoryRecorder;
class MeasurementHistory;
class PointChecks;
class PortRecovery;
class QAction;
class QMainWindow;
class SamplePublishing;
class SelectedDeviceTicks;
class TrafficWindow;
class TrendPanel;

// The main form: its handlers and its data exchange. Its widgets are built
// by FormWidgets, the subsystems' view of it is FormViews, and what stands
// behind it is FormSubsystems.
//
// Threads: main thread only. Workers reach the form only through values
// they post to the main thread (see WorkerThreads).
//
// Notifications: the edits' text changes fire for programmatic changes too;
// code that changes them without meaning a user action wraps the change in a
// QSignalBlocker. A line of the connection list is selected when the list's
// selection changes, by mouse or keyboard; focus alone selects nothing.
class CTolmexView : public QWidget {
    Q_OBJECT
  public:
    // The template's area, and the width the trend panel adds to it.
    static constexpr int kFormWidth = FormWidgets::kFormWidth;
    static constexpr int kFormHeight = FormWidgets::kFormHeight;
    static constexpr int kTrendPanelWidth = FormWidgets::kTrendPanelWidth;

    // Creates every control, the status bar and the menu bar inside `frame`.
    explicit CTolmexView(QMainWindow* frame);
    ~CTolmexView() override;

    // A control by its identifier (1000..1040, 1017, 32775, 32777, 59393);
    // null for an unknown one. Each also carries the objectName "c<id>".
    QWidget* control(int id) const;
    // A menu command by its identifier (32776, 32778, 32779, 32784, 32782,
    // 32783; 32790 "Быстрый поиск", 32791 "Быстрый поиск на всех скоростях",
    // 32792 "Обмен…", 32793 the same search with the slow rates, 32794
    // "Все датчики", 32795 "Сохранить все датчики…", 32805 "Проверка по
    // точкам…").
    QAction* command(int id) const;

    Session& session() { return parts_->session; }
    const Session& session() const { return parts_->session; }
    // The selected device as the form, the level bar, the chart and the
    // status bar show it.
    SelectedDeviceModel& shownDevice() { return parts_->model; }
    // What the subsystems ask of the form.
    FormViews& views() { return parts_->views; }
    MeasurementHistory& history();
    SelectedDeviceTicks& selectedDeviceTicks() { return *parts_->ticks; }
    HistoryRecorder& recorder() { return *parts_->recorder; }
    PointChecks& pointChecks() { return *parts_->checks; }
    PortRecovery& portRecovery() { return *parts_->recovery; }
    TrendPanel& trend() { return *trend_; }
    bool trendShown() const { return !trendHidden_; }
    // A configuration command is under way (its transactions or its boxes).
    bool configuring() const;
    // Exports under way (their writing or their boxes).
    int exporting() const { return exports_; }
    // The devices "Сохранить все датчики…" writes, with their loaders; asked
    // each time the command runs. Unset, the command finds none.
    void setDevicesToExport(std::function<std::vector<DeviceToExport>()> devices) {
        devicesToExport_ = std::move(devices);
    }
    // The traffic view; null until "Обмен…" has first opened it.
    TrafficWindow* trafficWindow() const { return traffic_.get(); }
    // "Все датчики"; null until first opened.
    AllDevicesWindow* allDevicesWindow() const { return allDevices_.get(); }
    // "Журнал событий"; null until first opened.
    EventListWindow* eventListWindow() const { return eventList_.get(); }
#ifdef VORN_MQTT
    // Publishing over MQTT (not on Windows, which has no libmosquitto).
    SamplePublishing& publishing() {
        return *parts_->publishing;
    }
#endif

    // The form's data exchange. false: shows pressure, temperature
    // (6 significant digits) and the time scale in edits 1008, 1009 and 1039;
    // without values (valuesUtc empty) 1008 and 1009 are empty, and stale
    // values are grey with their age. true: reads them back; a text that does
    // not parse stops the exchange with "Enter a number." or "Enter an
    // integer." and returns false, leaving the later fields as they were.
    // What the exchange itself showed in 1008 and 1009 reads back as it was.
    bool updateData(bool saveAndValidate);
    // The fields the data exchange shows and reads back.
    float pressure = 0.0f;
    float temperature = 0.0f;
    int timeScaleValue = 300;
    // When the device shown last answered (UTC seconds); none before it has
    // answered: no values to show, and 0 is no reading.
    std::optional<int64_t> valuesUtc;
    // The device shown has not answered since.
    bool valuesStale = false;

    // The first update: shows the fields, fits the frame to the form,
    // disables the trend button, loads the journal into the history and
    // opens the stored port.
    void OnInitialUpdate();

    // Adds lines for the addresses as "Добавить" does and selects the first.
    void addDevicesFromCommandLine(const QStringList& addresses);

    // Ends every worker before the form goes: stops them, closes the port and
    // joins them. Run by the frame when it closes, and by the destructor if
    // nobody did.
    void shutDown();

  public slots:
    // Handlers of the form's controls and menu commands.
    void OnPortOpen();
    void OnPortClose();
    void OnTrendToggle();
    void OnSearch();
    void OnQuickSearch();
    void OnQuickSearchAllRates();
    void OnQuickSearchAllRatesSlow();
    void OnAllDevices();
    void OnEventList();
    void OnTraffic();
#ifdef VORN_MQTT
    void OnPublishing();
    // The publishing pane of the status bar, from the publishing's state.
    void showPublishing();
#endif
    void OnConnectionSelect();
    void OnDeleteDevice();
    void OnAddDevice();
    void OnZeroCalibration();
    void OnRangeCalibration();
    void OnFactoryCalibration();
    void OnBack();
    void OnForward();
    void OnLightPen();
    void OnScaleTopChanged();
    void OnScaleBottomChanged();
    void OnTimeScaleChanged();
    void OnDataSave();
    void OnDataSaveAll();
    void OnClearHistory();
    void OnChangeAddress();
    void OnChangeBaudRate();
    void OnDeviceReport();
    void OnPointCheck();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void connectHandlers();
    void fitFrameToForm();
    // Edits 1008 and 1009 as the fields say.
    void showValues();
    // The text of a value field in its edit; empty without values.
    QString valueText(float value) const;

    QMainWindow* frame_;
    bool shutDown_ = false;
    bool trendHidden_ = true;
    int exports_ = 0;
    std::function<std::vector<DeviceToExport>()> devicesToExport_;

    FormWidgets w_;
    std::unique_ptr<TrendPanel> trend_;
    std::unique_ptr<FormSubsystems> parts_;
    std::unique_ptr<TrafficWindow> traffic_;
    std::unique_ptr<AllDevicesWindow> allDevices_;
    std::unique_ptr<EventListWindow> eventList_;
    // Stale values grow older without a tick.
    QTimer valueAges_;
};
