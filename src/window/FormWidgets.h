#pragma once

#include <map>

#include "window/TrendPanel.h"

class CLevel;
class CMyStatusBar;
class Graphic;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QWidget;

// The widgets of the main form: the template's controls on the left, the
// trend panel's on the right, the status bar and the menu bar in the frame.
// Each control carries the objectName "c<id>" and is found by its id.
struct FormWidgets {
    // The form's area, and the width the trend panel adds to it.
    static constexpr int kFormWidth = 429;
    static constexpr int kFormHeight = 344;
    static constexpr int kTrendPanelWidth = 410;
    // Where the trend button stands with the trend panel closed and open.
    static constexpr int kTrendButtonLeftHidden = 422;
    static constexpr int kTrendButtonLeftShown = kTrendButtonLeftHidden + kTrendPanelWidth;

    std::map<int, QWidget*> controls;
    std::map<int, QAction*> commands;

    // --- controls of the template ---
    QListView* connectionList = nullptr;   // 1000
    QPushButton* deleteButton = nullptr;   // 1001
    QPushButton* addButton = nullptr;      // 1002
    QPushButton* searchButton = nullptr;   // 1003
    QPushButton* zeroButton = nullptr;     // 1004
    QPushButton* rangeButton = nullptr;    // 1005
    QPushButton* factoryButton = nullptr;  // 1006
    QLineEdit* pressureEdit = nullptr;     // 1008
    QLineEdit* temperatureEdit = nullptr;  // 1009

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
    Graphic* chart = nullptr;                // 32777, inside group 1040
    QPushButton* backButton = nullptr;       // 1034
    QPushButton* forwardButton = nullptr;    // 1035
    QCheckBox* lightPenBox = nullptr;        // 1036
    QLineEdit* timeScaleEdit = nullptr;      // 1039
    QLineEdit* scaleTopEdit = nullptr;       // 1037
    QLineEdit* scaleBottomEdit = nullptr;    // 1038
    QPushButton* trendButton = nullptr;      // 1007
    QMenuBar* formMenu = nullptr;            // the frame's menu bar

    // What the trend panel is handed.
    TrendPanel::Widgets trend;
};

// Creates every control of `form`, the status bar and the menu bar's
// commands in `frame`, in the template's order: group boxes sit beneath the
// controls they frame. The commands are not connected.
void buildForm(FormWidgets& widgets, QWidget* form, QMainWindow* frame);
