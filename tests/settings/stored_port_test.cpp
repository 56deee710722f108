/*
 * Starts the main window on prepared settings and checks which port it opens, or that it opens
 * none. A test first names the machine's ports and stores values, then calls start(), which builds
 * the window and collects its controls. The results are read from the session's port, the buttons,
 * the panes and the recorded prompts. Settings, prompts and port lists are shared by the whole
 * process, so the fixture clears them around each test.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSettings>
#include <memory>

#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"

#ifndef _WIN32
#include "TestPorts.h"
#else
// Windows has no pseudo-terminals: the name of a port nothing answers on,
// for the tests where nothing opens (those that open a port stay on Linux).
class PseudoTerminalPort {
  public:
    const QString& path() const { return path_; }

  private:
    QString path_ = "COM199";
};
#endif

namespace {

using namespace SettingsKeys;

// Only the five line panes, matching the loop in panes(); the sixth pane is not compared.
const QStringList kInitialPanes{"  port:   ----    ", "baud:   ----    ", "bits: -  ",
                                "parity:   ----    ", "stop bits: --- "};

// Holds one window at a time, together with the port it may open. The order is machineHas() and
// store() first, then start(), since the window reads both while it is built.
class StoredPortTest : public ::testing::Test {
  public:
    // Refers to controls inside the current window, so it is stale once frame is reset and until
    // start() fills it again.
    FormParts parts;

  protected:
    void SetUp() override {
        ClearStoredSettings();
        recordingPrompts().clear();
        setCommandLinePorts({});
    }
    void TearDown() override {
        // The window goes before the lister is cleared. A lister left in place would hand this
        // test's ports to the next one.
        frame.reset();
        setSystemPortLister({});
    }

    void machineHas(const QStringList& ports) {
        // The list is captured by copy because the lister is called long after this function has
        // returned.
        setSystemPortLister([ports] { return ports; });
    }

    // Adds to what is stored and leaves other keys alone, so a test can write the defaults and
    // then override one. The sync pushes the values out before the window opens the store for
    // itself.
    void store(std::initializer_list<std::pair<const char*, QVariant>> values) {
        const auto settings = openSettingsStore();
        for (const auto& [key, value] : values) {
            settings->setValue(key, value);
        }
        settings->sync();
    }

    // The first port, 8 data bits, no parity, one stop bit, at the given
    // position of the baud table.
    void storeFirstPortAt(int baudIndex) {
        // Positions in the tables, not the values themselves: baud position 3 is 1200 and 6 is
        // 9600, data bits position 3 is 8. No port name is stored, so the position alone picks the
        // port.
        store({{kPortIndex, 0},
               {kBaudIndex, baudIndex},
               {kDataBitsIndex, 3},
               {kParityIndex, 0},
               {kStopBitsIndex, 0}});
    }

    CTolmexView* start() {
        // The new window is built before the assignment destroys an old one, so a test that starts
        // twice must reset frame first, or the old window would still hold the port.
        frame = std::make_unique<CMainFrame>();
        parts = FormParts(*frame->view());
        return frame->view();
    }

    static QStringList panes(CTolmexView* view) {
        const FormParts parts(*view);
        QStringList texts;
        for (int i = 0; i < 5; ++i) {
            texts << parts.statusBar->paneText(i);
        }
        return texts;
    }

    // No port means more than a null pointer: the three buttons that need one are disabled and the
    // panes still show their initial texts, not the cleared ones.
    static void expectNoPort(CTolmexView* view) {
        const FormParts parts(*view);
        EXPECT_EQ(view->session().port(), nullptr);
        EXPECT_FALSE(parts.searchButton->isEnabled());
        EXPECT_FALSE(parts.addButton->isEnabled());
        EXPECT_FALSE(parts.deleteButton->isEnabled());
        EXPECT_EQ(panes(view), kInitialPanes);
    }

    PseudoTerminalPort line;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(StoredPortTest, FirstStartOpensNothingAndSaysNothing) {
    // A port is available, so it is the empty store that keeps it closed.
    machineHas({line.path()});
    CTolmexView* view = start();
    expectNoPort(view);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

#ifndef _WIN32  // these open the pseudo-terminal as the port
TEST_F(StoredPortTest, DefaultsWithOnePortOpenItAt1200Bits8None1) {
    machineHas({line.path()});
    storeFirstPortAt(3);
    CTolmexView* view = start();

    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_TRUE(view->session().port()->isOpen());
    EXPECT_EQ(view->session().port()->name(), line.path().toStdString());
    EXPECT_EQ(view->session().port()->lineSettings().baudRate, 1200u);
    EXPECT_EQ(view->session().port()->lineSettings().byteSize, 8);
    EXPECT_EQ(view->session().port()->lineSettings().parity, 0);
    // Stop bits are a code here, as in the pane: 0 means one stop bit.
    EXPECT_EQ(view->session().port()->lineSettings().stopBits, 0);
    EXPECT_TRUE(parts.searchButton->isEnabled());
    EXPECT_TRUE(parts.addButton->isEnabled());
    EXPECT_TRUE(parts.deleteButton->isEnabled());
    // The pane leaves out "/dev/"; its tooltip has the whole path.
    EXPECT_EQ(panes(view), QStringList({"  port: " + line.path().mid(5) + "  ", "  baud: 1200  ",
                                        "  bits: 8  ", "  parity: NO  ", "  stop bits: 1  "}));
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

// The stored echo setting goes with the port opened at start; without one
// the port does not drop echoes.
TEST_F(StoredPortTest, StoredEchoSettingOpensThePortWithIt) {
    machineHas({line.path()});
    storeFirstPortAt(6);
    {
        CTolmexView* view = start();
        ASSERT_NE(view->session().port(), nullptr);
        EXPECT_FALSE(view->session().port()->lineSettings().echo);
    }
    // Closes the first window and its port before the second start. The inner block keeps the
    // first view pointer from being used after this.
    frame.reset();
    store({{kLineEcho, 1}});
    CTolmexView* view = start();
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_TRUE(view->session().port()->lineSettings().echo);
    // Only the echo key was added, so the stored rate at position 6 must still apply.
    EXPECT_EQ(view->session().port()->lineSettings().baudRate, 9600u);
}
#endif

// One stored value out of reach; everything else is the defaults.
struct BadValueRow {
    const char* key;
    QVariant value;  // invalid QVariant: the value is missing
};

void PrintTo(const BadValueRow& row, std::ostream* out) {
    *out << row.key << "="
         << (row.value.isValid() ? row.value.toString().toStdString() : "missing");
}

// The fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class StoredValueTest : public StoredPortTest, public ::testing::WithParamInterface<BadValueRow> {};

TEST_P(StoredValueTest, EndsQuietlyWithoutAPort) {
    machineHas({line.path()});
    // Good values for all keys come first, so the one bad value is the only reason left for not
    // opening. A missing value therefore has to be removed again.
    storeFirstPortAt(3);
    const BadValueRow& row = GetParam();
    if (row.value.isValid()) {
        store({{row.key, row.value}});
    } else {
        openSettingsStore()->remove(row.key);
    }
    CTolmexView* view = start();
    expectNoPort(view);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

// Some rows would turn into a valid position if converted carelessly: "one" becomes 0 when a
// failed conversion is ignored, and 4294967296 is 2^32, which is 0 once cut to 32 bits. Both would
// open the port.
INSTANTIATE_TEST_SUITE_P(
    Settings, StoredValueTest,
    ::testing::Values(BadValueRow{kBaudIndex, 10},  // one past the last rate
                      BadValueRow{kPortIndex, 1},   // fewer ports than before
                      BadValueRow{kPortIndex, -1},  // no port was selected
                      BadValueRow{kDataBitsIndex, 4}, BadValueRow{kParityIndex, 5},
                      BadValueRow{kStopBitsIndex, 3}, BadValueRow{kBaudIndex, QVariant()},
                      BadValueRow{kStopBitsIndex, "one"}, BadValueRow{kParityIndex, "4294967296"}));

#ifndef _WIN32  // a pseudo-terminal, and flock(1) holding it
TEST_F(StoredPortTest, BusyPortShowsOneErrorBoxAndNoPort) {
    machineHas({line.path()});
    storeFirstPortAt(6);
    // The holder must exist before start(), because the window tries the port while it is built.
    PortHolder otherProgram(line.path());
    CTolmexView* view = start();

    expectNoPort(view);
    // Fatal on failure, since the lines below index the first message.
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_EQ(recordingPrompts().messages[0].text,
              "Ошибка открытия порта!\n" + line.path() + ": Порт занят другой программой");
    EXPECT_EQ(recordingPrompts().messages[0].caption, "Error");
    EXPECT_EQ(recordingPrompts().messages[0].icon, PromptIcon::Error);
}

TEST_F(StoredPortTest, StoredNameWinsOverItsOldPosition) {
    PseudoTerminalPort other;
    // Sorted, the new port may come first; the stored name still decides.
    machineHas({line.path(), other.path()});
    const QStringList listed = EnumeratePorts();
    storeFirstPortAt(6);
    // The stored position is still 0, which is listed[0]. Storing the name of listed[1] makes the
    // two disagree, so the opened port shows which one decided.
    store({{kPortName, listed[1]}});
    CTolmexView* view = start();
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), listed[1]);
}
#endif

TEST_F(StoredPortTest, PortThatHasGoneIsNotReplacedByAnother) {
    machineHas({line.path()});
    storeFirstPortAt(6);
    // Position 0 still fits the one listed port, so falling back to it would open the wrong
    // device. The missing name ends the search, without an error box.
    store({{kPortName, "/dev/ttyUSB7"}});
    CTolmexView* view = start();
    expectNoPort(view);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

TEST(PortTablesTest, ListsMachineAndCommandLinePortsSortedOnce) {
    setSystemPortLister([] { return QStringList{"/dev/ttyUSB0", "/dev/ttyS0", "", "/dev/ttyS1"}; });
    setCommandLinePorts({"/tmp/line", "/dev/ttyS0", "/dev/TTYx"});
    // The empty name is dropped and "/dev/ttyS0", given by both sources, appears once. The order
    // ignores case: "ttyUSB0" comes before "TTYx", while a plain comparison would put the capital
    // T first.
    EXPECT_EQ(EnumeratePorts(),
              QStringList({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/TTYx", "/tmp/line"}));
    // This test has no fixture, so it restores the shared lists itself.
    setCommandLinePorts({});
    setSystemPortLister({});
}

}  // namespace
