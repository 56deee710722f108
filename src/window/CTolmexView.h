#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "devices/DeviceView.h"
#include "devices/PortView.h"
#include "devices/SelectedDeviceModel.h"
#include "keeping/NoticeView.h"
#include "session/Session.h"
#include "sheets/DeviceExport.h"

class CLevel;
class CMyStatusBar;
class DeviceConfiguration;
class Graphic;
class HistoryRecorder;
class SamplePublishing;
class MeasurementHistory;
class NetworkSearch;
class SelectedDeviceTicks;
class PortRecovery;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class AllDevicesWindow;
class QMainWindow;
class QMenuBar;
class QPainter;
class QProgressBar;
class QPushButton;
class SelectedDevice;
class TrafficWindow;
class TrendPanel;

// The main form: the template's controls on the left, the trend panel on the
// right. It owns the session that the subsystems share and shows what they
// hand it through the operations of PortView and DeviceView; its widgets are
// its own.
//
// Threads: main thread only. Workers reach the form only through values
// they post to the main thread (see WorkerThreads).
//
// Notifications: the edits' text changes fire for programmatic changes too;
// code that changes them without meaning a user action wraps the change in a
// QSignalBlocker. A line of the connection list is selected when the list's
// selection changes, by mouse or keyboard; focus alone selects nothing.
class CTolmexView : public QWidget, public PortView, public DeviceView, public NoticeView {
    Q_OBJECT
  public:
    // The template's area, and the width the trend panel adds to it.
    static constexpr int kFormWidth = 429;
    static constexpr int kFormHeight = 344;
    static constexpr int kTrendPanelWidth = 410;

    // Creates every control, the status bar and the menu bar inside `frame`.
    explicit CTolmexView(QMainWindow* frame);
    ~CTolmexView() override;

    // A control by its identifier (1000..1040, 1017, 32775, 32777, 59393);
    // null for an unknown one. Each also carries the objectName "c<id>".
    QWidget* control(int id) const;
    // A menu command by its identifier (32776, 32778, 32779, 32784, 32782,
    // 32783; 32790 "Быстрый поиск", 32791 "Быстрый поиск на всех скоростях",
    // 32792 "Обмен…", 32793 the same search with the slow rates, 32794
    // "Все датчики", 32795 "Сохранить все датчики…").
    QAction* command(int id) const;

    Session& session() { return session_; }
    const Session& session() const { return session_; }
    // The selected device as the form, the level bar, the chart and the
    // status bar show it.
    SelectedDeviceModel& shownDevice() { return shownDevice_; }
    MeasurementHistory& history();
    SelectedDeviceTicks& selectedDeviceTicks() { return *cycle_; }
    HistoryRecorder& recorder() { return *recorder_; }
    PortRecovery& portRecovery() { return *recovery_; }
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
#ifdef VORN_MQTT
    // Publishing over MQTT (not on Windows, which has no libmosquitto).
    SamplePublishing& publishing() {
        return *publishing_;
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

    // --- PortView ---
    void showPortOpen(const QString& portName, uint32_t baudRate, int byteSize, int parity,
                      int stopBits) override;
    void showNoPortState() override;
    void showPortLost(bool lost) override;
    void clearDeviceLines() override;

    // --- DeviceView ---
    int selectedLine() const override;
    void clearSelectionQuietly() override;
    void selectLineQuietly(int row) override;
    void showBusy(bool busy) override;
    void showSearchRunning(bool running) override;
    void showSearchProgress(int address) override;
    void showLineRate(uint32_t baudRate) override;

    // --- NoticeView ---
    void showNotice(const QString& text) override;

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

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void createTemplateControls();
    void createFormControls();
    void createMenu();
    void connectHandlers();
    // The form's parts follow the selected device's model.
    void observeShownDevice();
    void showIdentity(const DeviceIdentity& read);
    void clearIdentity();
    void fitFrameToForm();
    void setId(QWidget* widget, int id);
    // Edits 1008 and 1009 as the fields say.
    void showValues();
    // The text of a value field in its edit; empty without values.
    QString valueText(float value) const;

    QMainWindow* frame_;
    bool shutDown_ = false;
    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> commands_;

    bool trendHidden_ = true;
    int busyCount_ = 0;
    // A model with calibrations has been shown; they stay offered for every
    // later device, but only while there is a port to send them on.
    bool calibrationsOffered_ = false;
    bool portUsable_ = false;
    void enableCalibrations();
    int exports_ = 0;
    std::function<std::vector<DeviceToExport>()> devicesToExport_;

    // --- controls of the template ---
    QListView* connectionList_ = nullptr;   // 1000
    QPushButton* deleteButton_ = nullptr;   // 1001
    QPushButton* addButton_ = nullptr;      // 1002
    QPushButton* searchButton_ = nullptr;   // 1003
    QPushButton* zeroButton_ = nullptr;     // 1004
    QPushButton* rangeButton_ = nullptr;    // 1005
    QPushButton* factoryButton_ = nullptr;  // 1006
    QLineEdit* pressureEdit_ = nullptr;     // 1008
    QLineEdit* temperatureEdit_ = nullptr;  // 1009

    // --- controls the form creates ---
    QLabel* modelLabel_ = nullptr;
    QLabel* serialLabel_ = nullptr;
    QLabel* lowerLimitLabel_ = nullptr;
    QLabel* upperLimitLabel_ = nullptr;
    QLabel* barBottomLabel_ = nullptr;
    QLabel* barTopLabel_ = nullptr;
    CLevel* levelBar_ = nullptr;              // 32775
    QProgressBar* searchProgress_ = nullptr;  // 1017
    CMyStatusBar* statusBar_ = nullptr;       // 59393
    Graphic* chart_ = nullptr;                // 32777, inside group 1040
    QPushButton* backButton_ = nullptr;       // 1034
    QPushButton* forwardButton_ = nullptr;    // 1035
    QCheckBox* lightPenBox_ = nullptr;        // 1036
    QLineEdit* timeScaleEdit_ = nullptr;      // 1039
    QLineEdit* scaleTopEdit_ = nullptr;       // 1037
    QLineEdit* scaleBottomEdit_ = nullptr;    // 1038
    QPushButton* trendButton_ = nullptr;      // 1007
    QMenuBar* formMenu_ = nullptr;            // the frame's menu bar

    // The state the subsystems share, and the subsystems; the session goes
    // last, after its workers have been ended by shutDown().
    Session session_;
    SelectedDeviceModel shownDevice_;
    std::unique_ptr<TrendPanel> trend_;
    std::unique_ptr<HistoryRecorder> recorder_;  // outlives the polling that feeds it
#ifdef VORN_MQTT
    std::unique_ptr<SamplePublishing> publishing_;  // reads what the recorder journals
#endif
    std::unique_ptr<SelectedDeviceTicks> cycle_;
    std::unique_ptr<PortRecovery> recovery_;
    std::unique_ptr<SelectedDevice> selected_;
    std::unique_ptr<NetworkSearch> search_;
    std::unique_ptr<DeviceConfiguration> configuration_;
    std::unique_ptr<TrafficWindow> traffic_;
    std::unique_ptr<AllDevicesWindow> allDevices_;
    // A selection the program makes raises no selection notice.
    bool quietSelection_ = false;
    // The list is being emptied by "Закрыть": not stored as the port's list.
    bool closingPort_ = false;
    // Stale values grow older without a tick.
    QTimer valueAges_;
    // The port whose missing echo the status bar has told of.
    std::weak_ptr<SerialPort> echoToldFor_;
    void tellOfMissingEcho();
};
