// The port list offers an adapter's stable name (a made-up folder stands in
// for /dev/serial/by-id), and a stable name chosen stays the stored one.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "TestPorts.h"
#include "dialogs/CMyDialog.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/SettingsKeys.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexView.h"

namespace {

class StableNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        recordingPrompts().clear();
        setCommandLinePorts({});
        ASSERT_TRUE(byId.isValid());
        setStableNamesDir(byId.path());
        stableName = byId.filePath("usb-Vorn_RS485_0001-if00-port0");
        ASSERT_TRUE(QFile::link(adapter.path(), stableName));
        // The machine lists the adapter by its device node, beside a port
        // without a stable name.
        const QStringList machine{adapter.path(), other.path()};
        setSystemPortLister([machine] { return machine; });
    }
    void TearDown() override {
        setSystemPortLister({});
        setStableNamesDir({});
    }

    static void choose(QComboBox* list, const QString& text) {
        const int index = list->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        list->setCurrentIndex(index);
    }

    PseudoTerminalPort adapter;
    PseudoTerminalPort other;
    QTemporaryDir byId;
    QString stableName;
};

TEST_F(StableNamesTest, TheListOffersTheStableNameInsteadOfTheDeviceNode) {
    const QStringList ports = EnumeratePorts();
    EXPECT_TRUE(ports.contains(stableName));
    EXPECT_FALSE(ports.contains(adapter.path()));
    EXPECT_TRUE(ports.contains(other.path()));
    EXPECT_EQ(ports.size(), 2);
    // A stored device node still finds its adapter under the stable name.
    EXPECT_EQ(findPort(ports, adapter.path()), ports.indexOf(stableName));
    EXPECT_EQ(findPort(ports, "/dev/vorn-no-such-port"), -1);
}

TEST_F(StableNamesTest, AChosenStableNameIsStoredAndOpenedAtTheNextStart) {
    {
        CMyDialog dialog;
        choose(dialog.portList, stableName);
        choose(dialog.baudList, "9600");
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        EXPECT_EQ(dialog.portName, stableName);
    }
    EXPECT_EQ(readStoredPortName(*openSettingsStore()), stableName);
    {
        CMyDialog dialog;
        EXPECT_EQ(dialog.portList->currentText(), stableName);
    }

    CMainFrame frame;
    CTolmexView* view = frame.view();
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), stableName);
    ASSERT_TRUE(view->session().portIdentity().has_value());
    EXPECT_EQ(QString::fromStdString(view->session().portIdentity()->stableName()), stableName);
    const FormParts parts(*view);
    EXPECT_EQ(parts.statusBar->paneToolTip(CMyStatusBar::PortPane), stableName);
    EXPECT_TRUE(recordingPrompts().messages.empty());
}

TEST_F(StableNamesTest, AStoredDeviceNodeIsShownAsItsStableNameAndOpenedAsStored) {
    {
        const auto store = openSettingsStore();
        writePortSettings(*store, PortSettings{.portName = adapter.path()});
    }
    {
        CMyDialog dialog;
        EXPECT_EQ(dialog.portList->currentText(), stableName);
    }
    CMainFrame frame;
    ASSERT_NE(frame.view()->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(frame.view()->session().port()->name()), adapter.path());
    // Taken while the node was there, the identity knows the adapter's
    // stable name, by which a lost port is found again.
    EXPECT_EQ(QString::fromStdString(frame.view()->session().portIdentity()->stableName()),
              stableName);
}

}  // namespace
