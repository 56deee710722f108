/*
 * Runs the widget tests in one process, with one QApplication and one RecordingPrompts that live
 * on main()'s stack until the last test is done. main() prepares display, settings and journal
 * first, then hands out the prompts twice: through setPrompts() to the program and through
 * installedPrompts to recordingPrompts(). Tests queue answers before the program asks and read the
 * records afterwards. The object is shared by the tests, so a fixture has to clear() it to start
 * fresh.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

#include "keeping/HistoryRecorder.h"
#include "settings/PortSettings.h"
#include "tests/window/GuiTest.h"
#include "window/CMainFrame.h"
#include "window/CTolmexApp.h"

namespace {
RecordingPrompts* installedPrompts = nullptr;
}

// Records the question first, so a box shows up in `messages` whether its answer was queued or the
// default.
PromptAnswer RecordingPrompts::message(const QString& text, const QString& caption, PromptIcon icon,
                                       PromptButtons buttons) {
    messages.push_back({text, caption, icon, buttons});
    if (!answers.empty()) {
        const PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
}

QString RecordingPrompts::chooseFolder(const QString& title, const QString&) {
    folderTitles.push_back(title);
    if (folders.empty()) {
        return {};
    }
    QString folder = folders.front();
    folders.pop_front();
    return folder;
}

QString RecordingPrompts::saveFileName(const QString& title, const QString&, const QString&) {
    saveTitles.push_back(title);
    if (fileNames.empty()) {
        return {};
    }
    QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

void RecordingPrompts::clear() {
    *this = RecordingPrompts();
}

RecordingPrompts& recordingPrompts() {
    return *installedPrompts;
}

void ClearStoredSettings() {
    const auto store = openSettingsStore();
    store->clear();
    store->sync();
}

void WhenModalShown(std::function<void(QWidget*)> action, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    // Looks every 10 ms, so the default of 5000 gives up after about 500 firings. The shared count
    // outlives this function, which returns at once.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, timeoutMs, action] {
        QWidget* modal = QApplication::activeModalWidget();
        *waited += timer->interval();
        if (modal == nullptr && *waited < timeoutMs) {
            return;
        }
        // Stopped before `action` runs: the action may spin the event loop, and another firing
        // would call it twice.
        timer->stop();
        timer->deleteLater();
        if (modal != nullptr) {
            action(modal);
        }
    });
    timer->start(10);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Settings of this run only, never the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());

    // No journal unless a test gives one: the windows of one run would load
    // each other's samples, and never the user's own.
    setJournalLocation({false, {}});

    QApplication app(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome.path());
    app.setFont(CMainFrame::formFont());
    installRussianTranslation(app);

    RecordingPrompts prompts;
    installedPrompts = &prompts;
    setPrompts(&prompts);

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // `prompts` dies with main(), so the program lets go of it first.
    setPrompts(nullptr);
    return result;
}
