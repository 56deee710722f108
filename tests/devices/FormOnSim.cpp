/*
 * Drives the real main window against a simulated serial line, using the menu command, dialog and
 * clicks that a user has. startWith starts the simulator, offers its port by name, creates the
 * window and opens the port through the settings dialog; selectDevice can then add a line, click
 * it and wait for its polling. The waits run the event loop, and polling is judged by the requests
 * that reached the simulator, not by what the window shows. Stored settings, recorded prompts and
 * port lists outlive a window, so SetUp and TearDown put them back around each test.
 */
#include "FormOnSim.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "dialogs/CMyDialog.h"
#include "settings/PortTables.h"
#include "window/CMyStatusBar.h"

// Under ThreadSanitizer: Qt's libraries are not instrumented, so the calls
// that come from inside them (its own thread pool included) are left out;
// every access of ours is still checked. TSAN_OPTIONS can override it.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

PaneRecorder::PaneRecorder(QLabel* pane) : QObject(pane), pane_(pane) {
    // The pane is also the recorder's parent, so the recorder is deleted with it and pane_ does
    // not outlive its label.
    pane_->installEventFilter(this);
}

bool PaneRecorder::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the paint before the label does, so this is the text about to be drawn.
    // Painting A, A, B, A records A, B, A; the first text is taken even when it is empty.
    if (watched == pane_ && event->type() == QEvent::Paint &&
        (texts_.isEmpty() || texts_.back() != pane_->text())) {
        texts_ << pane_->text();
    }
    // False lets the event go on to the label; true would keep it from painting.
    return false;
}

void FormOnSim::SetUp() {
    ClearStoredSettings();
    recordingPrompts().clear();
    // An empty system list leaves only the ports given by setCommandLinePorts, whatever the
    // machine running the tests has.
    setSystemPortLister([] { return QStringList(); });
}

void FormOnSim::TearDown() {
    // The window goes first, while the simulator behind its open port still runs. After this, view
    // and parts refer to widgets that are gone.
    frame.reset();
    sim.reset();
    setCommandLinePorts({});
    setSystemPortLister({});
}

void FormOnSim::startWithoutPort() {
    frame = std::make_unique<CMainFrame>();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    view = frame->view();
    // Both view and parts point into this frame, so they must be taken again whenever a new frame
    // is made.
    parts = FormParts(*view);
    // Ticks every 100 ms, so that polling shows within a short wait.
    view->selectedDeviceTicks().setPeriod(100);
}

void FormOnSim::startWith(const std::vector<std::string>& devices,
                          const SimProcess::Options& options) {
    sim = std::make_unique<SimProcess>(devices, options);
    const QString line = QString::fromStdString(sim->port());
    // Must come before the dialog opens: openThroughDialog looks the port up by this name in the
    // dialog's list.
    setCommandLinePorts({line});
    startWithoutPort();
    openThroughDialog(line);
}

void FormOnSim::openThroughDialog(const QString& port, const QString& baud, const QString& parity,
                                  const QString& stopBits, bool echo) {
    bool answered = false;
    // Set up before the command, because trigger() comes back only after the modal dialog has
    // closed. A failed ASSERT in here leaves just the lambda, so `answered` stays false and the
    // check after trigger() stops the helper too.
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMyDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        const int row = dialog->portList->findText(port);
        ASSERT_GE(row, 0) << port.toStdString();
        dialog->portList->setCurrentIndex(row);
        // findText gives -1 for a text the list lacks, and that clears the selection, so the
        // arguments must match the dialog's entries exactly.
        dialog->baudList->setCurrentIndex(dialog->baudList->findText(baud));
        dialog->dataBitsList->setCurrentIndex(dialog->dataBitsList->findText("8"));
        dialog->parityList->setCurrentIndex(dialog->parityList->findText(parity));
        dialog->stopBitsList->setCurrentIndex(dialog->stopBitsList->findText(stopBits));
        // A click toggles the box, so it is clicked only when its state differs from the wanted
        // one.
        if (dialog->echoBox->isChecked() != echo) {
            QTest::mouseClick(dialog->echoBox, Qt::LeftButton);
        }
        answered = true;
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    });
    view->command(32776)->trigger();
    ASSERT_TRUE(answered);
    ASSERT_NE(view->session().port(), nullptr);
    ASSERT_TRUE(parts.searchButton->isEnabled());
    // Prompts from opening the port are dropped, so a test counts only those it causes itself.
    recordingPrompts().clear();
}

bool FormOnSim::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

void FormOnSim::clickLine(int row) {
    ASSERT_LT(row, LineCount(parts.connectionList));
    ClickLine(parts.connectionList, row);
}

void FormOnSim::addLine(const QString& text, uint8_t address) {
    appendDeviceLine(view->session(), text, address);
}

void FormOnSim::selectDevice(uint8_t address, const QString& id) {
    addLine(QStringLiteral("%1 (%2)").arg(address).arg(id), address);
    // The new line is the last one, hence row count minus one.
    clickLine(parts.connectionList->model()->rowCount() - 1);
    // Its identity has been read and shown, and its ticks show.
    ASSERT_TRUE(waitFor([&] {
        return view->session().current() && view->session().current()->address == address &&
               view->selectedDeviceTicks().isPolling();
    }));
    ASSERT_TRUE(waitForPolling(address));
    // Checked again because the waits ran events, which could have changed the selection.
    ASSERT_TRUE(view->session().current().has_value());
    ASSERT_EQ(view->session().current()->address, address);
}

bool FormOnSim::waitForPolling(uint8_t address, int more) {
    // Counted from the moment of the call: with 3 requests so far and `more` 2, it holds once
    // there are 5.
    const int before = sim->requestCount(address, 0x04);
    return waitFor([&] { return sim->requestCount(address, 0x04) >= before + more; });
}

QStringList FormOnSim::lines() const {
    QStringList texts;
    for (int row = 0; row < parts.connectionList->model()->rowCount(); ++row) {
        texts << LineText(parts.connectionList, row);
    }
    return texts;
}

std::vector<uint8_t> FormOnSim::addresses() const {
    return view->session().deviceList().addresses();
}

QString FormOnSim::linkPane() const {
    return parts.statusBar->paneText(CMyStatusBar::LinkPane);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, "%02X", b);
        // A space goes before every byte but the first: 5 and 16 give "05 10", and no bytes give
        // an empty text.
        text += text.empty() ? "" : " ";
        text += part;
    }
    return text;
}

std::vector<std::string> RequestsTo(const SimProcess& sim, uint8_t address, uint8_t function) {
    std::vector<std::string> found;
    for (const std::vector<uint8_t>& request : sim.requests()) {
        // The size is checked first, since a shorter request has no function byte to look at.
        if (request.size() >= 2 && request[0] == address && request[1] == function) {
            found.push_back(Hex(request));
        }
    }
    return found;
}
