#pragma once

// The real window, offscreen, with a port on vorn-sim: what the network
// tests share.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "link/SerialPort.h"
#include "support/SimProcess.h"
#include "tests/window/FrameTest.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"
#include "window/Graphic.h"

// Runs the event loop until `condition` holds; false at the deadline.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return true;
}

class FormTest : public FrameTest {
  protected:
    void TearDown() override {
        frame.reset();
        sim.reset();
    }

    // Starts vorn-sim with these devices and opens its line as "Открыть"
    // does: the form's port, and the three list buttons enabled.
    void openLine(const std::vector<std::string>& devices) {
        sim = std::make_unique<SimProcess>(devices);
        view->session().takePort(OpenSerialPort(9600, sim->port(), 8, 0, 0),
                                 LineSettings{9600, 8, 0, 0});
        view->views().showPortOpen(QString::fromStdString(sim->port()), 9600, 8, 0, 0);
    }

    // Adds a line through "Добавить" and the dialog, typing `text`.
    void addThroughDialog(const QString& text) {
        bool answered = false;
        WhenModalShown([&](QWidget* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>("c1008");
            ASSERT_NE(edit, nullptr);
            edit->clear();
            QTest::keyClicks(edit, text);
            QTest::mouseClick(dialog->findChild<QPushButton*>("c1"), Qt::LeftButton);
            answered = true;
        });
        QTest::mouseClick(parts.addButton, Qt::LeftButton);
        ASSERT_TRUE(answered);
    }

    // Clicks line `row` of the connection list.
    void clickLine(int row) {
        ASSERT_LT(row, LineCount(parts.connectionList));
        ClickLine(parts.connectionList, row);
    }

    // A line for `address` as the search would add it, then a click on it.
    void selectDevice(uint8_t address) {
        appendDeviceLine(view->session(), QString::number(address) + ' ', address);
        clickLine(parts.connectionList->model()->rowCount() - 1);
    }

    SelectedDeviceTicks& cycle() { return view->selectedDeviceTicks(); }

    bool waitForSamples(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
        return WaitUntil([&] { return history().size() >= count; }, timeout);
    }

    MeasurementHistory& history() { return parts.chart->history(); }

    std::unique_ptr<SimProcess> sim;
};
