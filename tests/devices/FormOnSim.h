#pragma once

// The real window, offscreen, with its port open on a vorn-sim line: the
// fixture of the search and configuration tests.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/SimProcess.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CTolmexView.h"

class QLabel;

// Every text the link-state pane has painted, in order, without repeats in
// a row. The pane repaints at once whenever it is set, so no text is lost.
class PaneRecorder : public QObject {
  public:
    explicit PaneRecorder(QLabel* pane);
    const QStringList& texts() const { return texts_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* pane_;
    QStringList texts_;
};

class FormOnSim : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts vorn-sim with `devices` and the window, and opens the line
    // through "Порт" / "Открыть".
    void startWith(const std::vector<std::string>& devices,
                   const SimProcess::Options& options = {});
    // The window without any port.
    void startWithoutPort();
    // "Порт" / "Открыть" with these choices in "Настройки" (`echo` ticks the
    // echo box); the port must be in the dialog's list.
    void openThroughDialog(const QString& port, const QString& baud = "9600",
                           const QString& parity = "No", const QString& stopBits = "1",
                           bool echo = false);

    // Waits, running the window's events, until `condition` holds; false at
    // the deadline.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Clicks line `row` of the connection list, as the user selects it.
    void clickLine(int row);
    // Adds a line and its address as the search would have.
    void addLine(const QString& text, uint8_t address);
    // Adds the line "<address> (<id>)", clicks it and waits until the
    // worker polls it.
    void selectDevice(uint8_t address, const QString& id = "Vorn-1008");
    // True once the device at `address` has been asked for measurements
    // `more` times beyond what it had been asked before.
    bool waitForPolling(uint8_t address, int more = 1);

    QStringList lines() const;
    std::vector<uint8_t> addresses() const;
    const std::vector<RecordingPrompts::Message>& messages() const {
        return recordingPrompts().messages;
    }
    QString linkPane() const;

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<CMainFrame> frame;
    CTolmexView* view = nullptr;
    FormParts parts;  // the form's widgets
};

// A request as its bytes, e.g. "05 10 00 FF 00 01 02 00 14 ..".
std::string Hex(const std::vector<uint8_t>& bytes);
// The requests vorn-sim received for `address` with `function`, as Hex.
std::vector<std::string> RequestsTo(const SimProcess& sim, uint8_t address, uint8_t function);
