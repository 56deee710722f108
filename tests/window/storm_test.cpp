// A storm of user actions on the real window while vorn-sim puts faults on
// the line. Whatever comes in whatever order, the window must not crash, the
// connection list and the device list must stay alike, the history must stay
// in time order, and closing the window must leave no thread and no
// descriptor behind.
//
//   VORN_STORM_SECONDS  how long the storm lasts (default 60; 30 under
//                       AddressSanitizer, 20 under ThreadSanitizer)
//   VORN_STORM_SEED     seed of the actions and of vorn-sim's faults; the
//                       test prints the one it used, so a failure can be
//                       replayed with it
//   VORN_STORM_TRACE    set: prints every action with the port's state

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "dialogs/CChangeAddress.h"
#include "dialogs/CDevDialog.h"
#include "dialogs/CMyDialog.h"
#include "dialogs/CSaveData.h"
#include "dialogs/CSpeedDialog.h"
#include "recording/MeasurementHistory.h"
#include "support/ProcessEntries.h"
#include "tests/devices/FormOnSim.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_STORM_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define VORN_STORM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VORN_STORM_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VORN_STORM_ASAN 1
#endif

namespace {

#if defined(VORN_STORM_TSAN)
constexpr int kDefaultSeconds = 20;
#elif defined(VORN_STORM_ASAN)
constexpr int kDefaultSeconds = 30;
#else
constexpr int kDefaultSeconds = 60;
#endif
constexpr unsigned kDefaultSeed = 20240612;

unsigned environmentNumber(const char* name, unsigned fallback) {
    bool ok = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

struct ProcessCounts {
    size_t threads = 0;
    size_t descriptors = 0;
    static ProcessCounts now() { return {RunningThreads(), OpenDescriptors()}; }
};

// Every box the storm raises is answered as a careful user would: No to a
// question, Cancel where there is one, and no file or folder chosen.
class StormPrompts : public Prompts {
  public:
    PromptAnswer message(const QString& text, const QString&, PromptIcon,
                         PromptButtons buttons) override {
        ++texts[text];
        switch (buttons) {
            case PromptButtons::YesNo:
                return PromptAnswer::No;
            case PromptButtons::OkCancel:
                return PromptAnswer::Cancel;
            case PromptButtons::Ok:
                break;
        }
        return PromptAnswer::Ok;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }

    std::map<QString, int> texts;
};

// Answers every dialog the storm opens, from inside the dialog's own event
// loop: the port dialog with the simulator's line (or Cancel), the address
// of "Добавить" with a random text, and Cancel for the configuration and
// export dialogs. An unknown dialog is recorded and closed.
class DialogAnswerer : public QObject {
  public:
    DialogAnswerer(std::mt19937& random, QString line) : random_(random), line_(std::move(line)) {
        connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start(10);
    }

    std::map<std::string, int> answered;
    std::vector<std::string> unknown;

  private:
    bool chance(int percent) { return std::uniform_int_distribution(0, 99)(random_) < percent; }

    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            last_ = nullptr;  // the next dialog may live where the last one did
            return;
        }
        // A dialog still open after its answer has refused it: give up on it.
        const bool again = modal == last_;
        last_ = modal;
        if (auto* dialog = qobject_cast<CMyDialog*>(modal)) {
            ++answered["port"];
            if (again || chance(20)) {
                QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
                return;
            }
            dialog->portList->setCurrentIndex(dialog->portList->findText(line_));
            dialog->baudList->setCurrentIndex(dialog->baudList->findText("9600"));
            dialog->dataBitsList->setCurrentIndex(dialog->dataBitsList->findText("8"));
            dialog->parityList->setCurrentIndex(dialog->parityList->findText("No"));
            dialog->stopBitsList->setCurrentIndex(dialog->stopBitsList->findText("1"));
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        } else if (auto* dialog = qobject_cast<CDevDialog*>(modal)) {
            ++answered["address"];
            if (again || chance(15)) {
                QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
                return;
            }
            static const char* const kTexts[] = {"1", "2",   "3",   "4", "5", "6",  "7",
                                                 "0", "247", "255", "x", "",  " 3", "300"};
            const size_t pick =
                std::uniform_int_distribution<size_t>(0, std::size(kTexts) - 1)(random_);
            dialog->addressEdit->clear();
            QTest::keyClicks(dialog->addressEdit, kTexts[pick]);
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        } else if (auto* dialog = qobject_cast<CChangeAddress*>(modal)) {
            ++answered["change address"];
            QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
        } else if (auto* dialog = qobject_cast<CSpeedDialog*>(modal)) {
            ++answered["baud rate"];
            QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
        } else if (auto* dialog = qobject_cast<CSaveData*>(modal)) {
            ++answered["export"];
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else {
            unknown.push_back(modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        }
    }

    std::mt19937& random_;
    QString line_;
    QWidget* last_ = nullptr;
    QTimer timer_;
};

class StormTest : public FormOnSim {
  protected:
    void TearDown() override {
        setPrompts(&recordingPrompts());
        FormOnSim::TearDown();
    }

    bool chance(int percent) { return std::uniform_int_distribution(0, 99)(random) < percent; }
    int below(int n) { return std::uniform_int_distribution(0, n - 1)(random); }

    void typeInto(QLineEdit* edit) {
        static const char* const kTexts[] = {"0", "10",  "100", "-5",   "1e3", "abc",
                                             "",  "300", "2",   "5000", "1.5", "99999999999"};
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, kTexts[below(static_cast<int>(std::size(kTexts)))]);
    }

    // One user action, chosen at random; returns its name.
    std::string act() {
        QListView* list = parts.connectionList;
        switch (below(20)) {
            case 0:
            case 1:
            case 2:
                if (LineCount(list) > 0) {
                    clickLine(below(LineCount(list)));
                    return "select";
                }
                return "select nothing";
            case 3:
                if (LineCount(list) > 0) {
                    list->setFocus();
                    QTest::keyClick(list, chance(50) ? Qt::Key_Down : Qt::Key_Up);
                    return "select by key";
                }
                return "select nothing";
            case 4:
            case 5:
                QTest::mouseClick(parts.addButton, Qt::LeftButton);
                return "add";
            case 6:
                QTest::mouseClick(parts.deleteButton, Qt::LeftButton);
                return "delete";
            case 7:
                QTest::mouseClick(parts.searchButton, Qt::LeftButton);
                return "search or stop";
            case 8:
                // A closed port is opened again soon, so that most of the
                // storm has a line to talk to.
                if (!view->session().portOpen() || chance(20)) {
                    view->command(32776)->trigger();
                    return "open port";
                }
                return "wait";
            case 9:
                if (chance(15)) {
                    view->command(32778)->trigger();
                    return "close port";
                }
                return "wait";
            case 10: {
                QLineEdit* edits[] = {parts.scaleTopEdit, parts.scaleBottomEdit,
                                      parts.timeScaleEdit};
                typeInto(edits[below(3)]);
                return "scale edit";
            }
            case 11:
                QTest::mouseClick(parts.lightPenBox, Qt::LeftButton);
                return "light pen";
            case 12:
                QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                                  QPoint(440 + below(340), 10 + below(250)));
                return "chart click";
            case 13:
                QTest::mouseClick(chance(50) ? parts.backButton : parts.forwardButton,
                                  Qt::LeftButton);
                return "back or forward";
            case 14:
                QTest::mouseClick(parts.trendButton, Qt::LeftButton);
                return "trend";
            case 15:
                view->command(32779)->trigger();
                return "export";
            case 16: {
                QPushButton* buttons[] = {parts.zeroButton, parts.rangeButton, parts.factoryButton};
                QTest::mouseClick(buttons[below(3)], Qt::LeftButton);
                return "calibration";
            }
            case 17:
                view->command(chance(50) ? 32782 : 32783)->trigger();
                return "configuration";
            default:
                QTest::qWait(300 + below(1200));
                return "wait";
        }
    }

    std::mt19937 random;
};

TEST_F(StormTest, RandomUserActionsOnAFaultyLineLeaveTheWindowSound) {
    const unsigned seed = environmentNumber("VORN_STORM_SEED", kDefaultSeed);
    const unsigned seconds = environmentNumber("VORN_STORM_SECONDS", kDefaultSeconds);
    std::printf("storm: seed %u, %u s (VORN_STORM_SEED=%u replays it)\n", seed, seconds, seed);
    RecordProperty("seed", static_cast<int>(seed));
    random.seed(seed);

    // ThreadSanitizer starts a thread of its own with the first one a
    // program starts: let it come before the count.
    std::thread([] {}).join();
    const ProcessCounts before = ProcessCounts::now();
    SimProcess::Options options;
    options.extraArgs = {"--faults", "0.3", "--seed", std::to_string(seed)};
    // Devices with and without calibrations, one silent and one slow, at
    // low addresses so that a search finds them before it is stopped.
    ASSERT_NO_FATAL_FAILURE(
        startWith({"addr=1,model=1008", "addr=2,model=1003", "addr=3,behaviour=silent",
                   "addr=4,behaviour=delay,delay=150", "addr=6,model=1008"},
                  options));
    StormPrompts stormPrompts;
    setPrompts(&stormPrompts);
    DialogAnswerer answerer(random, QString::fromStdString(sim->port()));

    const bool trace = qEnvironmentVariableIsSet("VORN_STORM_TRACE");
    std::map<std::string, int> actions;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int count = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string action = act();
        ++actions[action];
        ++count;
        if (trace) {
            std::printf("storm: %d %s: port %s, %d lines, %d requests\n", count, action.c_str(),
                        view->session().portOpen() ? "open" : "closed",
                        parts.connectionList->model()->rowCount(),
                        static_cast<int>(sim->requests().size()));
        }
        // Let the workers' results arrive, sometimes for long enough to poll.
        QTest::qWait(chance(15) ? 200 + below(800) : below(60));
        ASSERT_EQ(static_cast<size_t>(parts.connectionList->model()->rowCount()),
                  view->session().deviceList().size())
            << "after action " << count << " (" << action << "), seed " << seed;
        ASSERT_TRUE(answerer.unknown.empty())
            << "unexpected dialog " << answerer.unknown.front() << ", seed " << seed;
    }

    // Let a running search and a configuration command end.
    if (view->session().searchRunning()) {
        QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    }
    EXPECT_TRUE(waitFor([&] { return !view->session().searchRunning() && !view->configuring(); },
                        std::chrono::seconds(20)));
    EXPECT_EQ(static_cast<size_t>(parts.connectionList->model()->rowCount()),
              view->session().deviceList().size());

    const MeasurementHistory& history = view->history();
    for (size_t k = 1; k < history.size(); ++k) {
        ASSERT_LE(history.utcSeconds(history.indexInTimeOrder(k - 1)),
                  history.utcSeconds(history.indexInTimeOrder(k)))
            << "sample " << k << " of " << history.size() << ", seed " << seed;
    }

    const std::vector<std::string> log = sim->logLines();
    const auto faults = std::count_if(
        log.begin(), log.end(), [](const std::string& line) { return line.starts_with("FAULT "); });
    std::printf("storm: %d actions, %zu samples, %td faults on the line\n", count, history.size(),
                faults);
    for (const auto& [name, n] : actions) {
        std::printf("storm:   %-16s %d\n", name.c_str(), n);
    }
    for (const auto& [text, n] : answerer.answered) {
        std::printf("storm:   dialog %d x %s\n", n, text.c_str());
    }
    std::printf("storm: requests %zu\n", sim->requests().size());
    for (const auto& [text, n] : stormPrompts.texts) {
        std::printf("storm:   box %d x %s\n", n, text.toStdString().c_str());
    }

    frame->close();
    frame.reset();
    sim.reset();
    setPrompts(&recordingPrompts());
    // Qt's own pool keeps its idle threads (and their event descriptors) for
    // half a minute; ours must be gone at once.
    QThreadPool::globalInstance()->waitForDone();
    // Whatever the window started is gone with it.
    ProcessCounts after = ProcessCounts::now();
    waitFor([&] {
        after = ProcessCounts::now();
        return after.threads <= before.threads && after.descriptors <= before.descriptors;
    });
    EXPECT_LE(after.threads, before.threads) << "seed " << seed;
    EXPECT_LE(after.descriptors, before.descriptors) << "seed " << seed;
}

}  // namespace
