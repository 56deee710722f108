// An adapter that hears its own requests, under the window: the echo box of
// "Настройки" is what makes such a line work.
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "FormOnSim.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"

namespace {

class EchoLineTest : public FormOnSim {
  protected:
    // vorn-sim's line hears every request; it is opened through the dialog
    // with the echo box as `ticked` says, and device 1 is selected.
    void openEchoingLine(bool ticked, bool echoes = true) {
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{
                "addr=1,model=1008,behaviour=fixed,temperature=21.5,pressure=99.5"},
            SimProcess::Options{.echo = echoes});
        const QString line = QString::fromStdString(sim->port());
        setCommandLinePorts({line});
        startWithoutPort();
        openThroughDialog(line, "9600", "No", "1", ticked);
        selectDevice(1);
    }
};

TEST_F(EchoLineTest, WithTheBoxTickedTheDeviceIsPolledAsOnAQuietLine) {
    openEchoingLine(true);
    EXPECT_TRUE(view->session().port()->lineSettings().echo);
    EXPECT_TRUE(readStoredEcho(*openSettingsStore()));
    ASSERT_TRUE(waitFor([&] { return parts.pressureEdit->text() == "99.5"; }));
    EXPECT_TRUE(waitForPolling(1, 3));
    EXPECT_EQ(linkPane(), "Нет ошибок");
    EXPECT_TRUE(messages().empty());
}

TEST_F(EchoLineTest, WithoutTheBoxTheEchoSpoilsEveryReply) {
    openEchoingLine(false);
    EXPECT_FALSE(view->session().port()->lineSettings().echo);
    EXPECT_FALSE(readStoredEcho(*openSettingsStore()));
    ASSERT_TRUE(waitForPolling(1, 3));
    EXPECT_NE(linkPane(), "Нет ошибок");
    EXPECT_NE(parts.pressureEdit->text(), "99.5");
}

TEST_F(EchoLineTest, TheBoxTickedOnAQuietLineIsNoticedAndRepeatsNothing) {
    openEchoingLine(true, false);
    ASSERT_TRUE(waitFor([&] { return parts.pressureEdit->text() == "99.5"; }));
    EXPECT_TRUE(view->session().port()->echoMissing());
    EXPECT_EQ(parts.statusBar->currentMessage(),
              "Адаптер не слышит своих запросов: эхо на линии не слышно");
    // A calibration's reply is its request byte for byte: sent once all the same.
    recordingPrompts().answers.push_back(PromptAnswer::Yes);
    QTest::mouseClick(parts.zeroButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !view->configuring(); }));
    EXPECT_EQ(sim->requestCount(1, 0x05), 1);
    EXPECT_TRUE(waitForPolling(1, 2));
}

}  // namespace
