/*
 * Runs the main window's commands for opening and closing a port against simulated devices and
 * pseudo-terminals. Command 32776 opens the settings dialog and blocks until it closes, so the
 * answer is registered with WhenModalShown before the command is triggered. The outcome is then
 * read from the session, the status bar's panes, the three buttons and the recorded prompts. Tests
 * of a restart destroy the window and build another, with the stored settings carried from one to
 * the other, and they fetch view and parts anew.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "TestPorts.h"
#include "dialogs/CMyDialog.h"
#include "link/Transactions.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "support/SimProcess.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"

namespace {

// The two sets differ in their dashes and spaces, so a comparison tells a window that has not had
// a port from one whose port was closed.
const QStringList kInitialPanes{"  port:   ----    ", "baud:   ----    ", "bits: -  ",
                                "parity:   ----    ", "stop bits: --- "};
const QStringList kClearedPanes{"  port: ----   ", "  baud: ----  ", "  bits: ----  ",
                                "  parity: ----  ", "  stop bits: ----  "};

// What the user picks in "Настройки"; an empty port means Cancel.
struct Choice {
    // A non-empty port and the texts below have to match list entries exactly, because findText
    // gives -1 for others and that clears the selection. openWith({path}) keeps 9600, 8, No and 1.
    QString port;
    QString baud = "9600";
    QString bits = "8";
    QString parity = "No";
    QString stopBits = "1";
};

class PortCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        recordingPrompts().clear();
        // The machine lists no ports, so the dialog offers what a test passes to
        // setCommandLinePorts.
        setSystemPortLister([] { return QStringList(); });
        frame = std::make_unique<CMainFrame>();
        view = frame->view();
        parts = FormParts(*view);
        parts = FormParts(*view);
    }
    void TearDown() override {
        frame.reset();
        setCommandLinePorts({});
        setSystemPortLister({});
    }

    // Runs "Порт" / "Открыть" and answers the settings dialog.
    void openWith(const Choice& choice) {
        // The lambda runs inside trigger(), while this local is still alive. An ASSERT in it ends
        // the lambda, not the test, so answered stays false and the check after trigger() also
        // catches a dialog that did not appear.
        bool answered = false;
        WhenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<CMyDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            answered = true;
            if (choice.port.isEmpty()) {
                dialog->portList->setCurrentIndex(dialog->portList->count() - 1);
                QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
                return;
            }
            dialog->portList->setCurrentIndex(dialog->portList->findText(choice.port));
            dialog->baudList->setCurrentIndex(dialog->baudList->findText(choice.baud));
            dialog->dataBitsList->setCurrentIndex(dialog->dataBitsList->findText(choice.bits));
            dialog->parityList->setCurrentIndex(dialog->parityList->findText(choice.parity));
            dialog->stopBitsList->setCurrentIndex(dialog->stopBitsList->findText(choice.stopBits));
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        });
        view->command(32776)->trigger();
        EXPECT_TRUE(answered);
    }

    QStringList panes() const {
        QStringList texts;
        for (int i = 0; i < 5; ++i) {
            texts << parts.statusBar->paneText(i);
        }
        return texts;
    }

    // True when all three buttons are in the given state. In a mixed state both
    // buttonsEnabled(true) and buttonsEnabled(false) are false, so neither is the negation of the
    // other.
    bool buttonsEnabled(bool enabled) const {
        return parts.searchButton->isEnabled() == enabled &&
               parts.addButton->isEnabled() == enabled &&
               parts.deleteButton->isEnabled() == enabled;
    }

    // Puts two devices into the session directly, with no search on a line, so closing has a list
    // and a current device to clear.
    void fillConnectionList() {
        for (uint8_t address : {1, 2}) {
            view->session().deviceList().append(QString::number(address), address);
        }
        view->session().select(PolledDevice{1, 0});
    }

    // Owns the window. view and parts refer into it, so after a reset both need to be taken from
    // the new one.
    std::unique_ptr<CMainFrame> frame;
    CTolmexView* view = nullptr;
    FormParts parts;
};

TEST_F(PortCommandsTest, OpensASimulatedLineAndClosesIt) {
    SimProcess sim({"addr=1,model=1008,serial=4321,behaviour=normal"});
    const QString line = QString::fromStdString(sim.port());
    // This comes after SetUp built the window, which would otherwise open the port at start
    // instead of through the dialog.
    setCommandLinePorts({line});

    openWith({line});
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_TRUE(buttonsEnabled(true));
    // The pane leaves out the first five characters, the length of /dev/, so /dev/pts/3 would show
    // as pts/3. Parity appears as NO though the list entry is No.
    EXPECT_EQ(panes(), QStringList({"  port: " + line.mid(5) + "  ", "  baud: 9600  ",
                                    "  bits: 8  ", "  parity: NO  ", "  stop bits: 1  "}));
    EXPECT_TRUE(recordingPrompts().messages.empty());

    // The port really reaches the device.
    auto context = std::make_shared<DeviceContext>();
    context->port = view->session().port();
    context->address = 1;
    EXPECT_EQ(ReadModel(*context), 1008);

    fillConnectionList();
    // A second reference keeps the port object alive after the session lets go, so isOpen() below
    // shows that the command closed it rather than merely dropped it.
    const SerialPortPtr opened = view->session().port();
    view->command(32778)->trigger();

    EXPECT_EQ(parts.connectionList->model()->rowCount(), 0);
    EXPECT_TRUE(view->session().deviceList().empty());
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_FALSE(opened->isOpen());  // a worker still holding it does no I/O
    EXPECT_TRUE(buttonsEnabled(false));
    EXPECT_EQ(panes(), kClearedPanes);
}

TEST_F(PortCommandsTest, ClosingWithoutAPortEmptiesTheListOnly) {
    fillConnectionList();
    view->command(32778)->trigger();
    EXPECT_EQ(parts.connectionList->model()->rowCount(), 0);
    EXPECT_TRUE(view->session().deviceList().empty());
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_TRUE(buttonsEnabled(false));
    // With no port to close, the panes keep their initial texts and do not switch to the cleared
    // ones.
    EXPECT_EQ(panes(), kInitialPanes);
}

TEST_F(PortCommandsTest, PortHeldByAnotherProgramShowsBothBoxesInOrder) {
    PseudoTerminalPort line;
    setCommandLinePorts({line.path()});
    // The constructor returns with the lock held. Declared after line, the holder is destroyed
    // first, so the hold ends while the terminal still exists.
    PortHolder otherProgram(line.path());

    openWith({line.path()});
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_TRUE(buttonsEnabled(false));
    EXPECT_EQ(panes(), kInitialPanes);
    const auto& messages = recordingPrompts().messages;
    ASSERT_EQ(messages.size(), 2u);
    // The failure's text, and why on a line of its own.
    const QString text =
        "Ошибка открытия порта!\n" + line.path() + ": Порт занят другой программой";
    // Both boxes carry the same text; caption and icon tell them apart, so the order is checked
    // through those.
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(messages[1].text, text);
    EXPECT_EQ(messages[1].caption, "Ошибка");
    EXPECT_EQ(messages[1].icon, PromptIcon::None);
    EXPECT_EQ(messages[1].buttons, PromptButtons::Ok);
}

// A path typed into the port's field is the port, whatever entry the list
// had selected; the next start and the next dialog take it too.
TEST_F(PortCommandsTest, ATypedPathIsThePortOpenedAndStored) {
    PseudoTerminalPort listed;
    PseudoTerminalPort typed;
    // The second terminal is left out of the list, so opening it shows that the field's text wins
    // over the entry selected just before.
    setCommandLinePorts({listed.path()});
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMyDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->portList->setCurrentIndex(dialog->portList->findText(listed.path()));
        dialog->portList->lineEdit()->selectAll();
        QTest::keyClicks(dialog->portList->lineEdit(), typed.path());
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    });
    view->command(32776)->trigger();
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), typed.path());
    EXPECT_EQ(parts.statusBar->paneToolTip(CMyStatusBar::PortPane), typed.path());
    // The first window has to go before the second is built, because it holds the port under an
    // exclusive lock.
    frame.reset();
    setCommandLinePorts({});  // a --port would be opened at start instead

    frame = std::make_unique<CMainFrame>();
    view = frame->view();
    parts = FormParts(*view);
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), typed.path());
    QString shown;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMyDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        shown = dialog->portList->currentText();
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    });
    view->command(32776)->trigger();
    EXPECT_EQ(shown, typed.path());
}

TEST_F(PortCommandsTest, ATypedPathThatDoesNotOpenIsNamedInTheError) {
    PseudoTerminalPort listed;
    setCommandLinePorts({listed.path()});
    const QString missing = "/dev/vorn-no-such-port";
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMyDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The listed port could be opened, so a null port and an error naming the missing path
        // show that there is no falling back to it.
        dialog->portList->setCurrentIndex(dialog->portList->findText(listed.path()));
        dialog->portList->lineEdit()->selectAll();
        QTest::keyClicks(dialog->portList->lineEdit(), missing);
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    });
    view->command(32776)->trigger();
    EXPECT_EQ(view->session().port(), nullptr);
    const auto& messages = recordingPrompts().messages;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "Ошибка открытия порта!\n" + missing + ": Такого порта нет");
}

TEST_F(PortCommandsTest, OkStoresTheChoiceForTheNextStart) {
    PseudoTerminalPort line;
    setCommandLinePorts({line.path()});
    openWith({line.path(), "19200", "8", "No", "2"});
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(view->session().port()->lineSettings().baudRate, 19200u);
    EXPECT_EQ(view->session().port()->lineSettings().stopBits, 2);
    frame.reset();

    // The command-line port is still set here, so the port's name alone proves little about the
    // store. The 19200 baud and 2 stop bits do: a first run would give 1200 and 1.
    frame = std::make_unique<CMainFrame>();
    view = frame->view();
    parts = FormParts(*view);
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), line.path());
    EXPECT_EQ(view->session().port()->lineSettings().baudRate, 19200u);
    EXPECT_EQ(panes()[4], "  stop bits: 2  ");
}

// Cancel leaves the open port as it was; when OK's port does not open, the
// old one has been closed for it, and the form must not look as if it still
// had it.
class ReopenTest : public PortCommandsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReopenTest, LeavesTheNoPortStateWhenNothingOpens) {
    // true answers the second dialog with Cancel, false with OK while another program holds the
    // port.
    const bool cancel = GetParam();
    PseudoTerminalPort line;
    setCommandLinePorts({line.path()});
    openWith({line.path()});
    ASSERT_NE(view->session().port(), nullptr);
    const SerialPortPtr first = view->session().port();

    std::unique_ptr<PortHolder> otherProgram;
    if (!cancel) {
        first->close();  // lets the other program take it
        otherProgram = std::make_unique<PortHolder>(line.path());
    }
    openWith(cancel ? Choice{} : Choice{line.path()});

    if (cancel) {
        EXPECT_TRUE(first->isOpen());
        EXPECT_EQ(view->session().port(), first);
        EXPECT_TRUE(buttonsEnabled(true));
        EXPECT_TRUE(recordingPrompts().messages.empty());
        return;
    }
    EXPECT_FALSE(first->isOpen());
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_TRUE(buttonsEnabled(false));
    // This window had a port before, hence the cleared panes, where a failed first open leaves the
    // initial ones.
    EXPECT_EQ(panes(), kClearedPanes);
    EXPECT_EQ(recordingPrompts().messages.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(CancelOrFailure, ReopenTest, ::testing::Bool());

}  // namespace
