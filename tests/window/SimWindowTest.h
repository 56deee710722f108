#pragma once

// The real program's window on a vorn-sim line, as a user starts it: the
// line stored as the port to open, journals in a folder of the test's own,
// no stored settings or recorded prompts from before.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "keeping/HistoryRecorder.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "support/SimProcess.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CTolmexApp.h"
#include "window/CTolmexView.h"

class SimWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        recordingPrompts().clear();
        setSystemPortLister([] { return QStringList(); });
        setJournalLocation({true, folder.path()});
    }

    void TearDown() override {
        frame.reset();
        sim.reset();
        setJournalLocation({false, {}});
        setCommandLinePorts({});
        setSystemPortLister({});
    }

    // vorn-sim's line with `devices`, stored as the port to open at start,
    // at 9600 bit/s.
    void storeSimLine(const std::vector<std::string>& devices = {
                          "addr=1,model=1008,serial=4321,behaviour=normal"}) {
        sim = std::make_unique<SimProcess>(devices);
        line = QString::fromStdString(sim->port());
        PortSettings settings;
        settings.baudIndex = static_cast<int32_t>(
            std::find(kBaudRates.begin(), kBaudRates.end(), 9600u) - kBaudRates.begin());
        settings.portName = line;
        auto store = openSettingsStore();
        ASSERT_TRUE(writePortSettings(*store, settings));
        store->sync();
    }

    // The program's window, started with the command line `arguments`.
    void openWindow(const QStringList& arguments = {"vorn"}) {
        frame = openMainFrame(parseCommandLine(arguments));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        view = frame->view();
        parts = FormParts(*view);
    }

    QTemporaryDir folder;  // the journals
    QString line;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<CMainFrame> frame;
    CTolmexView* view = nullptr;
    FormParts parts;
};
