/*
 * Gives window tests direct pointers to the form's widgets and small helpers for reading and
 * clicking its connection list. Building a FormParts from a view looks every widget up once, most
 * by numeric identifier and the labels by object name, and keeps the results as plain pointers.
 * The list helpers work on the list and its model alone, so they see what is there at the time of
 * the call.
 */
#pragma once

// The form's widgets as a test finds them: by control identifier or object
// name, the way a user finds them by place and caption. The form keeps them
// to itself.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <array>

#include "window/CLevel.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"
#include "window/Graphic.h"

// The connection list's lines as a user reads them.
inline QModelIndex LineIndex(const QListView* list, int row) {
    // Uses the column the view displays, which need not be column 0 of the model.
    return list->model()->index(row, list->modelColumn());
}
inline int LineCount(const QListView* list) {
    return list->model()->rowCount();
}
inline QString LineText(const QListView* list, int row) {
    return LineIndex(list, row).data().toString();
}
// The selected line; -1 for none.
inline int SelectedLine(const QListView* list) {
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    // With several lines selected, only the first index reported counts.
    return selected.isEmpty() ? -1 : selected.first().row();
}
// Clicks a line as the user does.
inline void ClickLine(QListView* list, int row) {
    const QModelIndex index = LineIndex(list, row);
    // A line scrolled out of sight has its rectangle outside the viewport, so it must be brought
    // into view before the click position is worked out. That position is in viewport coordinates,
    // which is why the viewport gets the click.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(index).center());
}

// Owns nothing: the widgets belong to the form, and the pointers must not be used after it is
// gone.
struct FormParts {
    FormParts() = default;
    explicit FormParts(CTolmexView& view) {
        // The widget type is deduced from the member passed in, so the cast also checks the type.
        // A missing control or one of another class leaves null and raises no error here; a test
        // that uses it would crash.
        auto byId = [&view]<typename T>(T*& widget, int id) {
            widget = qobject_cast<T*>(view.control(id));
        };
        auto byName = [&view](QLabel*& label, const QString& name) {
            // Searches the view's children at any depth; an unknown name gives null.
            label = view.findChild<QLabel*>(name);
        };
        byId(connectionList, 1000);
        byId(deleteButton, 1001);
        byId(addButton, 1002);
        byId(searchButton, 1003);
        byId(zeroButton, 1004);
        byId(rangeButton, 1005);
        byId(factoryButton, 1006);
        byId(trendButton, 1007);
        byId(pressureEdit, 1008);
        byId(temperatureEdit, 1009);
        byId(searchProgress, 1017);
        byId(backButton, 1034);
        byId(forwardButton, 1035);
        byId(lightPenBox, 1036);
        byId(scaleTopEdit, 1037);
        byId(scaleBottomEdit, 1038);
        byId(timeScaleEdit, 1039);
        byId(trendGroup, 1040);
        byId(levelBar, 32775);
        byId(chart, 32777);
        byId(statusBar, 59393);
        byName(modelLabel, "modelLabel");
        byName(serialLabel, "serialLabel");
        byName(lowerLimitLabel, "lowerLimitLabel");
        byName(upperLimitLabel, "upperLimitLabel");
        byName(barBottomLabel, "barBottomLabel");
        byName(barTopLabel, "barTopLabel");
        byName(penReadout, "penReadout");
        byName(timeScaleCaption, "timeScaleCaption");
        // The array's size sets the names looked for: valueLabels0 to valueLabels2 here,
        // timeLabels0 to timeLabels4 below. A new label needs a larger array and a matching object
        // name.
        for (size_t i = 0; i < valueLabels.size(); ++i) {
            byName(valueLabels[i], QStringLiteral("valueLabels%1").arg(i));
        }
        for (size_t i = 0; i < timeLabels.size(); ++i) {
            byName(timeLabels[i], QStringLiteral("timeLabels%1").arg(i));
        }
        // Searched from the top-level window, which also finds a menu bar that lies outside the
        // view.
        formMenu = view.window()->findChild<QMenuBar*>();
    }

    // The null defaults matter for a default-made FormParts, which looks nothing up and can be
    // assigned once a view exists.
    QListView* connectionList = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* zeroButton = nullptr;
    QPushButton* rangeButton = nullptr;
    QPushButton* factoryButton = nullptr;
    QPushButton* trendButton = nullptr;
    QLineEdit* pressureEdit = nullptr;
    QLineEdit* temperatureEdit = nullptr;
    QProgressBar* searchProgress = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* forwardButton = nullptr;
    QCheckBox* lightPenBox = nullptr;
    QLineEdit* scaleTopEdit = nullptr;
    QLineEdit* scaleBottomEdit = nullptr;
    QLineEdit* timeScaleEdit = nullptr;
    QGroupBox* trendGroup = nullptr;
    CLevel* levelBar = nullptr;
    Graphic* chart = nullptr;
    CMyStatusBar* statusBar = nullptr;
    QLabel* modelLabel = nullptr;
    QLabel* serialLabel = nullptr;
    QLabel* lowerLimitLabel = nullptr;
    QLabel* upperLimitLabel = nullptr;
    QLabel* barBottomLabel = nullptr;
    QLabel* barTopLabel = nullptr;
    QLabel* penReadout = nullptr;
    QLabel* timeScaleCaption = nullptr;
    std::array<QLabel*, 3> valueLabels{};
    std::array<QLabel*, 5> timeLabels{};
    QMenuBar* formMenu = nullptr;
};
