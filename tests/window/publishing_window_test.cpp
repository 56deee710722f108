// "Порт → Публикация MQTT…": the window publishes every device's samples
// from its journals to a real mosquitto, as vorn-collector does, once it is
// turned on in the dialog; off, as it starts, nothing connects.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "collector/BrokerProcess.h"
#include "collector/TestSubscriber.h"
#include "devices/DeviceListCommands.h"
#include "devices/SelectedDeviceTicks.h"
#include "dialogs/PublishingDialog.h"
#include "keeping/HistoryRecorder.h"
#include "keeping/SamplePublishing.h"
#include "settings/PortSettings.h"
#include "settings/PortTables.h"
#include "settings/PublishingSettings.h"
#include "support/SimProcess.h"
#include "tests/window/FormParts.h"
#include "tests/window/GuiTest.h"
#include "tests/window/SimWindowTest.h"
#include "window/CMainFrame.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexApp.h"
#include "window/CTolmexView.h"

namespace {

using namespace std::chrono_literals;

// Generous: a slow, busy machine must pass.
constexpr int kLongMs = 120000;

class PublishingWindowTest : public SimWindowTest {
  protected:
    // vorn-sim's line, opened at start, its device listed and polled.
    void openWindowOnSim() {
        ASSERT_NO_FATAL_FAILURE(storeSimLine());
        ASSERT_NO_FATAL_FAILURE(openWindow({"vorn", "--port", line}));
        view->selectedDeviceTicks().setPeriod(100);
        appendDeviceLine(view->session(), "1 ", 1);
        parts.connectionList->setCurrentIndex(LineIndex(parts.connectionList, 0));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view->selectedDeviceTicks().isPolling(); }, 15000));
    }

    // The menu's entry, as the user finds it under "Порт".
    QAction* publishingEntry() {
        QMenu* portMenu = parts.formMenu->actions().at(0)->menu();
        for (QAction* action : portMenu->actions()) {
            if (action->text() == "Публикация MQTT…") {
                return action;
            }
        }
        return nullptr;
    }
};

std::string topicsOf(const std::vector<TestSubscriber::Message>& messages) {
    std::string topics;
    for (const auto& m : messages) {
        topics += m.topic + " " + m.payload + "\n";
    }
    return topics;
}

void typeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

}  // namespace

TEST_F(PublishingWindowTest, TurnedOnItPublishesTheDevicesSamples) {
    BrokerProcess broker({});
    TestSubscriber::Options options;
    options.port = broker.port();
    options.user = broker.options().user;
    options.password = broker.options().password;
    options.filter = "vorn/#";
    TestSubscriber subscriber(options);
    ASSERT_TRUE(subscriber.waitSubscribed(1, 120s));
    openWindowOnSim();

    QAction* entry = publishingEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry, view->command(32796));
    bool filled = false;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<PublishingDialog*>(modal);
        if (!dialog) {
            return;
        }
        EXPECT_EQ(dialog->windowTitle(), "Публикация MQTT");
        EXPECT_FALSE(dialog->publishBox->isChecked());
        EXPECT_EQ(dialog->prefixEdit->text(), "vorn");
        typeInto(dialog->urlEdit, QString::fromStdString(broker.url()));
        typeInto(dialog->userEdit, QString::fromStdString(broker.options().user));
        typeInto(dialog->passwordFileEdit, QString::fromStdString(broker.passwordFile()));
        QTest::mouseClick(dialog->publishBox, Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, dialog->publishBox->height() / 2));
        EXPECT_TRUE(dialog->publishBox->isChecked());
        filled = true;
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    });
    entry->trigger();
    ASSERT_TRUE(filled);
    EXPECT_TRUE(view->publishing().active());
    // Its state stays in a pane of its own, in the window's language.
    const QLabel* pane = parts.statusBar->publishingPane();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pane->isVisible() && pane->text().startsWith("MQTT: передано"); }, kLongMs))
        << pane->text().toStdString() << " " << view->publishing().statusText().toStdString();
    EXPECT_EQ(pane->toolTip().toStdString(), "connected to " + broker.url());
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty())
        << parts.statusBar->currentMessage().toStdString();

    // The device's samples, from its journal, as the collector sends them,
    // under a level of the window's own: a collector on this host publishes
    // under vorn/<host>/.
    const std::string host = QSysInfo::machineHostName().toStdString();
    const std::string state = "vorn/" + host + "/window/sn4321/state";
    // The window's own loop must run meanwhile: it polls and journals.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto messages = subscriber.messages();
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const auto& m) { return m.topic == state; }) >= 3;
        },
        kLongMs))
        << broker.log() << topicsOf(subscriber.messages()) << "\n"
        << view->publishing().statusText().toStdString();
    for (const auto& m : subscriber.messages()) {
        EXPECT_TRUE(m.topic.starts_with("vorn/" + host + "/window/")) << m.topic;
    }
    const auto sent = subscriber.messages();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& m) {
        return m.topic == "vorn/" + host + "/window/status" && m.payload == "online";
    })) << topicsOf(sent);
    uint64_t previous = 0;
    bool first = true;
    for (const auto& m : subscriber.messages()) {
        if (m.topic != state) {
            continue;
        }
        EXPECT_EQ(jsonField(m.payload, "serial"), "4321");
        EXPECT_EQ(jsonField(m.payload, "address"), "1");
        // The shown device's polls, with the model the collector would send.
        EXPECT_EQ(jsonField(m.payload, "state"), "ok") << m.payload;
        EXPECT_EQ(jsonField(m.payload, "model"), "1008") << m.payload;
        const uint64_t sequence = std::stoull(jsonField(m.payload, "sequence"));
        if (!first) {
            EXPECT_GT(sequence, previous) << m.payload;
        }
        previous = sequence;
        first = false;
    }
    // Stored: the next start publishes too.
    const PublishingSettings stored = storedPublishing();
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.url.toStdString(), broker.url());
    EXPECT_EQ(stored.passwordFile.toStdString(), broker.passwordFile());

    // Turned off again: "offline" on its status, and the connection ends.
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<PublishingDialog*>(modal);
        if (!dialog) {
            return;
        }
        EXPECT_TRUE(dialog->publishBox->isChecked());
        QTest::mouseClick(dialog->publishBox, Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, dialog->publishBox->height() / 2));
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
    });
    entry->trigger();
    EXPECT_FALSE(view->publishing().active());
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto messages = subscriber.messages();
            return std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
                return m.topic == "vorn/" + host + "/window/status" && m.payload == "offline";
            });
        },
        kLongMs));
}

TEST_F(PublishingWindowTest, OffAsItStartsNothingConnects) {
    BrokerProcess broker({});
    // The broker's own address stored, but publishing not turned on.
    PublishingSettings settings;
    settings.url = QString::fromStdString(broker.url());
    ASSERT_TRUE(storePublishing(settings));
    openWindowOnSim();
    EXPECT_FALSE(view->publishing().active());
    // Samples are journaled meanwhile: had it been on, it would connect now.
    const size_t before = view->history().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->history().size() >= before + 5; }, 15000));
    EXPECT_EQ(broker.log().find("New client connected"), std::string::npos) << broker.log();

    // The dialog shows it off; Cancel keeps it so.
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<PublishingDialog*>(modal);
        if (!dialog) {
            return;
        }
        EXPECT_FALSE(dialog->publishBox->isChecked());
        EXPECT_EQ(dialog->urlEdit->text().toStdString(), broker.url());
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    });
    view->command(32796)->trigger();
    EXPECT_FALSE(view->publishing().active());
    EXPECT_FALSE(storedPublishing().enabled);
    EXPECT_EQ(broker.log().find("New client connected"), std::string::npos) << broker.log();
    EXPECT_FALSE(parts.statusBar->publishingPane()->isVisible());
}

// A broker that cannot be reached: a lasting pane in Russian, the library's
// words in its tooltip, the samples counted as they wait, and the port's
// panes never hidden by a passing message.
TEST_F(PublishingWindowTest, ABrokerOutOfReachStaysInSight) {
    PublishingSettings settings;
    settings.enabled = true;
    settings.url = "mqtt://127.0.0.1:1";  // nothing listens there
    ASSERT_TRUE(storePublishing(settings));
    openWindowOnSim();
    const QLabel* pane = parts.statusBar->publishingPane();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return pane->isVisible() && pane->toolTip().contains("broker unreachable") &&
                   pane->text().startsWith("MQTT: нет связи, в очереди ");
        },
        kLongMs))
        << pane->text().toStdString() << " | " << pane->toolTip().toStdString();
    EXPECT_EQ(pane->toolTip(), view->publishing().statusText());
    EXPECT_TRUE(pane->toolTip().contains("mqtt://127.0.0.1:1")) << pane->toolTip().toStdString();
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty())
        << parts.statusBar->currentMessage().toStdString();
    // It stays: the backlog grows with every sample polled meanwhile.
    const int before = pane->text().section(' ', -1).toInt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->text().section(' ', -1).toInt() >= before + 3; },
                                kLongMs))
        << pane->text().toStdString();
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(parts.statusBar->currentMessage().isEmpty());
    EXPECT_TRUE(parts.statusBar->rect().contains(pane->geometry()))
        << pane->geometry().x() << "+" << pane->geometry().width() << " in "
        << parts.statusBar->width();
}

// A password file that cannot be read: the pane says so too.
TEST_F(PublishingWindowTest, ASettingThatCannotWorkIsTheTooltip) {
    PublishingSettings settings;
    settings.enabled = true;
    settings.url = "mqtt://127.0.0.1:1";
    settings.user = "vorn";
    settings.passwordFile = folder.path() + "/no-such-password";
    ASSERT_TRUE(storePublishing(settings));
    openWindowOnSim();
    const QLabel* pane = parts.statusBar->publishingPane();
    EXPECT_FALSE(view->publishing().active());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->text().startsWith("MQTT: нет связи")) << pane->text().toStdString();
    EXPECT_TRUE(pane->toolTip().contains("no-such-password")) << pane->toolTip().toStdString();
}

TEST_F(PublishingWindowTest, ABrokerUrlThatIsNoneIsRefusedInTheDialog) {
    openWindowOnSim();
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<PublishingDialog*>(modal);
        if (!dialog) {
            return;
        }
        typeInto(dialog->urlEdit, "http://broker");
        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        // Still open after the refusal.
        EXPECT_TRUE(dialog->isVisible());
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    });
    view->command(32796)->trigger();
    ASSERT_EQ(recordingPrompts().messages.size(), 1u);
    EXPECT_NE(recordingPrompts().messages[0].text.indexOf("http://broker"), -1);
    EXPECT_FALSE(storedPublishing().enabled);
    EXPECT_EQ(storedPublishing().url, "mqtt://127.0.0.1:1883");
}
