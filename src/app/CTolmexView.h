#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "app/AutoResetEvent.h"
#include "link/SerialPort.h"
#include "link/Transactions.h"
#include "monitor/COleDateTime.h"
#include "network/DeviceList.h"
#include "network/WorkerThreads.h"

class CLevel;
class CMyStatusBar;
class Graphic;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QMenuBar;
class QPainter;
class QProgressBar;
class QPushButton;

// The main form: the template's controls on the left, the trend panel on the
// right, and the state that the port, device, polling and export code share.
//
// Threads: every member is owned by the main thread. Worker threads take
// copies of `port` and `deviceContext` when they are started (on the main
// thread), hold `workerLock` for their whole run, watch `stopEvent`, and
// reach the widgets only through queued or blocking-queued calls on
// instance().
//
// Notifications: the list's selection change (currentRowChanged, only for a
// row >= 0) and the edits' text changes fire for programmatic changes too;
// code that changes them without meaning a user action wraps the change in
// a QSignalBlocker.
class CTolmexView : public QWidget {
    Q_OBJECT
  public:
    // Creates every control, the status bar and the menu bar inside `frame`.
    // The template's area, and the width the trend panel adds to it.
    static constexpr int kFormWidth = 429;
    static constexpr int kFormHeight = 344;
    static constexpr int kTrendPanelWidth = 410;

    explicit CTolmexView(QMainWindow* frame);
    ~CTolmexView() override;

    // The one form of the program; null before it is made and after it is gone.
    static CTolmexView* instance();

    // A control by its identifier (1000..1040, 1017, 32775, 32777, 59393);
    // null for an unknown one. Each also carries the objectName "c<id>".
    QWidget* control(int id) const;
    // A menu command by its identifier (32776, 32778, 32779, 32782, 32783).
    QAction* command(int id) const;

    // false: shows pressure, temperature (6 significant digits) and
    // timeScaleValue in edits 1008, 1009 and 1039. true: reads them back;
    // a text that does not parse stops the exchange with "Enter a number." or
    // "Enter an integer." and returns false, leaving the later fields as they
    // were.
    bool updateData(bool saveAndValidate);

    // The first update: shows the fields, fits the frame to the form,
    // disables the trend button and opens the stored port.
    void OnInitialUpdate();

    // Port menu.
    void OnPortOpen();
    void OnPortClose();
    // Button 1007: shows or hides the trend panel.
    void OnTrendToggle();

    // The buttons and panes of a form without a port.
    void showNoPortState();

    // Ends a running worker before the form goes: sets stopEvent, closes the
    // port and runs this thread's events until the worker lets go of
    // workerLock (at most a few seconds). Run by the frame when it closes,
    // and by the destructor if nobody did.
    void shutDown();

    // --- shared state ---
    DeviceList deviceList;
    SerialPortPtr port;
    DeviceContextPtr deviceContext;
    AutoResetEvent stopEvent{true};
    std::mutex workerLock;
    uint16_t upperLimit = 0;
    uint16_t lowerLimit = 0;
    float pressure = 0.0f;
    float temperature = 0.0f;
    int timeScaleValue = 300;
    COleDateTime rightEdgeTime;
    bool trendHidden = true;
    std::atomic<bool> searchRunning{false};
    // Every worker thread of the form; declared after the state they use,
    // so that it ends them before that state goes.
    WorkerThreads workers;

    // --- controls of the template ---
    QListWidget* connectionList = nullptr;  // 1000
    QPushButton* deleteButton = nullptr;    // 1001
    QPushButton* addButton = nullptr;       // 1002
    QPushButton* searchButton = nullptr;    // 1003
    QPushButton* zeroButton = nullptr;      // 1004
    QPushButton* rangeButton = nullptr;     // 1005
    QPushButton* factoryButton = nullptr;   // 1006
    QLineEdit* pressureEdit = nullptr;      // 1008
    QLineEdit* temperatureEdit = nullptr;   // 1009

    // --- controls the form creates ---
    QLabel* modelLabel = nullptr;
    QLabel* serialLabel = nullptr;
    QLabel* lowerLimitLabel = nullptr;
    QLabel* upperLimitLabel = nullptr;
    QLabel* barBottomLabel = nullptr;
    QLabel* barTopLabel = nullptr;
    CLevel* levelBar = nullptr;              // 32775
    QProgressBar* searchProgress = nullptr;  // 1017
    CMyStatusBar* statusBar = nullptr;       // 59393
    QGroupBox* trendGroup = nullptr;         // 1040
    Graphic* chart = nullptr;                // 32777, inside trendGroup
    QPushButton* backButton = nullptr;       // 1034
    QPushButton* forwardButton = nullptr;    // 1035
    QCheckBox* lightPenBox = nullptr;        // 1036
    QLineEdit* timeScaleEdit = nullptr;      // 1039
    QLabel* timeScaleCaption = nullptr;
    QLineEdit* scaleTopEdit = nullptr;     // 1037
    QLineEdit* scaleBottomEdit = nullptr;  // 1038
    std::array<QLabel*, 3> valueLabels{};  // three quarters, half, a quarter
    std::array<QLabel*, 5> timeLabels{};   // left to right under the chart
    QPushButton* trendButton = nullptr;    // 1007
    QLabel* penReadout = nullptr;

    QMenuBar* formMenu = nullptr;  // the frame's menu bar

  public slots:
    // Handlers of the form's controls and menu commands.
    void OnSearch();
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
    void OnChangeAddress();
    void OnChangeBaudRate();

    // The form's handling of one polling tick: the level value and the
    // pressure. A worker's end is notifyWorkerStopped() (network/PollingCycle.h).
    void onNewSample(int level, float pressure);

  public:
    // Hooks of the form's own painting (after the base) and of a left click
    // on the form (not on a control).
    void OnPaint(QPainter& painter);
    void OnLButtonDown(const QPoint& pos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void createTemplateControls();
    void createFormControls();
    void createMenu();
    void connectHandlers();
    void fitFrameToForm();
    void setId(QWidget* widget, int id);

    QMainWindow* frame_;
    bool shutDown_ = false;
    bool holdsWorkerLock_ = false;
    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> commands_;
};
