// "Поиск" on the real window against a vorn-sim line. A silent address costs
// a second of time-outs, so the devices sit at low addresses and each test
// stops its search once the last address of interest is being probed.

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "FormOnSim.h"
#include "devices/NetworkSearch.h"
#include "devices/SelectedDeviceTicks.h"
#include "window/CMyStatusBar.h"

namespace {

class SearchTest : public FormOnSim {
  protected:
    void startSearch() {
        ASSERT_FALSE(view->session().searchRunning());
        QTest::mouseClick(parts.searchButton, Qt::LeftButton);
        ASSERT_TRUE(view->session().searchRunning());
    }

    // Presses "Остановить" once vorn-sim has heard the probe of `address`:
    // the search then ends after that address. The tests give that device a
    // late reply, which leaves the click most of a second.
    void stopWhileProbing(uint8_t address, int probes = 1) {
        // The search calls into the window: wait with its events running.
        ASSERT_TRUE(waitFor([&] { return sim->requestCount(address, 0x11) >= probes; },
                            std::chrono::seconds(30)));
        EXPECT_EQ(parts.searchButton->text(), "Остановить");
        QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    }

    bool waitForSearchEnd() {
        return waitFor([&] {
            return parts.searchButton->text() == "Поиск" && !view->session().searchRunning();
        });
    }

    void expectCleanedUp() {
        EXPECT_EQ(parts.searchButton->text(), "Поиск");
        EXPECT_TRUE(linkPane().isEmpty());
        EXPECT_FALSE(parts.searchProgress->isVisible());
        EXPECT_EQ(parts.searchProgress->value(), 0);
        for (QLabel* label : {parts.modelLabel, parts.serialLabel, parts.lowerLimitLabel,
                              parts.upperLimitLabel, parts.barBottomLabel, parts.barTopLabel}) {
            EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
        }
        EXPECT_EQ(SelectedLine(parts.connectionList), -1);
    }

    // The pane's texts since the search began.
    static QStringList reports(const PaneRecorder* pane) {
        QStringList texts = pane->texts();
        texts.removeAll("    Ошибок нет     ");
        return texts;
    }

    PaneRecorder* recordPane() {
        auto* pane = parts.statusBar->findChild<QLabel*>("pane5");
        EXPECT_NE(pane, nullptr);
        return new PaneRecorder(pane);
    }
};

QStringList reportsUpTo(int last, const std::map<int, QString>& found) {
    QStringList texts;
    for (int a = 1; a <= last; ++a) {
        const auto it = found.find(a);
        texts << QStringLiteral("%1 : %2").arg(a).arg(it == found.end() ? "Нет ответа"
                                                                        : it->second);
    }
    return texts;
}

TEST_F(SearchTest, FindsTheDevicesOfTheLineInAddressOrder) {
    startWith({"addr=17,id=Second,delay=500", "addr=3,id=First"});
    PaneRecorder* pane = recordPane();
    startSearch();
    EXPECT_TRUE(waitFor([&] { return parts.searchProgress->isVisible(); }));
    stopWhileProbing(17);
    ASSERT_TRUE(waitForSearchEnd());

    EXPECT_EQ(lines(), QStringList({"3 (First)", "17 (Second)"}));
    EXPECT_EQ(addresses(), std::vector<uint8_t>({3, 17}));
    // Each address in turn, then the emptied pane.
    QStringList expected = reportsUpTo(17, {{3, "Нет ошибок"}, {17, "Нет ошибок"}});
    expected << "";
    EXPECT_EQ(reports(pane), expected);
    expectCleanedUp();
    // Each silent address was probed once, and nothing after 17.
    EXPECT_EQ(sim->requestCount(1, 0x11), 1);
    EXPECT_EQ(sim->requestCount(16, 0x11), 1);
    EXPECT_EQ(sim->requestCount(18), 0);
    EXPECT_EQ(sim->requestCount(0), 0);
}

TEST_F(SearchTest, StopWhileAnAddressIsProbedKeepsWhatWasFoundUpToIt) {
    std::vector<std::string> devices;
    for (int a = 1; a <= 12; ++a) {
        // The device being stopped at answers late, so the stop surely comes
        // while it is probed.
        devices.push_back("addr=" + std::to_string(a) + ",id=D" + std::to_string(a) +
                          (a == 10 ? ",delay=500" : ""));
    }
    startWith(devices);
    PaneRecorder* pane = recordPane();
    startSearch();
    stopWhileProbing(10);
    ASSERT_TRUE(waitForSearchEnd());

    QStringList expectedLines;
    std::map<int, QString> found;
    for (int a = 1; a <= 10; ++a) {
        expectedLines << QStringLiteral("%1 (D%1)").arg(a);
        found[a] = "Нет ошибок";
    }
    EXPECT_EQ(lines(), expectedLines);
    EXPECT_EQ(addresses().size(), 10u);
    EXPECT_EQ(addresses().back(), 10);
    QStringList expected = reportsUpTo(10, found);
    expected << "";
    EXPECT_EQ(reports(pane), expected);
    EXPECT_EQ(sim->requestCount(11), 0);
    expectCleanedUp();
}

TEST_F(SearchTest, DamagedRepliesAreProbedThreeTimesAndNotAdded) {
    // Slow to answer, but within a measurement's time-out: once found they
    // are polled, and a reply later than that would land in the next probe.
    startWith({"addr=1,id=Good,delay=300", "addr=2,behaviour=badcrc", "addr=3,id=Next,delay=300"});
    PaneRecorder* pane = recordPane();
    startSearch();
    stopWhileProbing(3);
    ASSERT_TRUE(waitForSearchEnd());

    EXPECT_EQ(sim->requestCount(2, 0x11), 3);
    EXPECT_EQ(sim->requestCount(1, 0x11), 1);
    EXPECT_EQ(lines(), QStringList({"1 (Good)", "3 (Next)"}));
    EXPECT_EQ(addresses(), std::vector<uint8_t>({1, 3}));
    EXPECT_EQ(reports(pane),
              QStringList({"1 : Нет ошибок", "2 : Ошибка CRC", "3 : Нет ошибок", ""}));

    // A second search starts at once and first empties both lists.
    startSearch();
    stopWhileProbing(1, 2);
    ASSERT_TRUE(waitForSearchEnd());
    EXPECT_EQ(lines(), QStringList({"1 (Good)"}));
    EXPECT_EQ(addresses(), std::vector<uint8_t>({1}));
}

TEST_F(SearchTest, SelectingALineStopsTheSearchAndPollsThatDevice) {
    startWith({"addr=1,model=1008,serial=111,id=A", "addr=2,model=1005,serial=222,id=B",
               "addr=3,id=C", "addr=4,id=D", "addr=5,id=E", "addr=6,id=F"});
    startSearch();
    ASSERT_TRUE(waitFor([&] { return parts.connectionList->model()->rowCount() >= 2; }));
    clickLine(1);

    ASSERT_TRUE(waitFor([&] { return parts.serialLabel->text() == "222"; }));
    EXPECT_EQ(parts.searchButton->text(), "Поиск");
    EXPECT_FALSE(view->session().searchRunning());
    EXPECT_FALSE(parts.searchProgress->isVisible());
    EXPECT_EQ(parts.modelLabel->text(), "1005");
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 2);
    EXPECT_TRUE(waitForPolling(2, 2));
    // The search ended after the address it was probing.
    EXPECT_EQ(sim->requestCount(5, 0x11), 0);
    EXPECT_GE(parts.connectionList->model()->rowCount(), 2);
    EXPECT_EQ(LineText(parts.connectionList, 1), "2 (B)");
}

TEST_F(SearchTest, FocusInTheListSelectsNothingAndAClickOnTheFirstLinePollsIt) {
    startWith({"addr=1,model=1008,serial=111,id=A", "addr=2,id=B", "addr=3,id=C,delay=500"});
    startSearch();
    ASSERT_TRUE(waitFor([&] { return parts.connectionList->model()->rowCount() >= 2; }));

    // Tab into the list while the search runs: the first line becomes the
    // current one, which is no choice of the user's.
    view->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window()));
    parts.searchButton->setFocus();
    for (int presses = 0; !parts.connectionList->hasFocus() && presses < 30; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_TRUE(parts.connectionList->hasFocus());
    QTest::qWait(50);
    EXPECT_TRUE(view->session().searchRunning());
    EXPECT_EQ(parts.searchButton->text(), "Остановить");
    EXPECT_EQ(view->views().selectedLine(), -1);
    EXPECT_FALSE(view->session().current().has_value());

    stopWhileProbing(3);
    ASSERT_TRUE(waitForSearchEnd());
    EXPECT_FALSE(view->session().current().has_value());
    EXPECT_EQ(parts.serialLabel->text(), "");

    // A click selects the first line and shows it.
    clickLine(0);
    ASSERT_TRUE(waitFor([&] { return parts.serialLabel->text() == "111"; }));
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 1);
    EXPECT_TRUE(waitForPolling(1, 2));
}

TEST_F(SearchTest, ASearchWhileDevicesArePolledBeginsAtOnceAndPollsWhatItFindsAfterwards) {
    startWith({"addr=1,id=A", "addr=2,id=B"});
    addLine("1 (A)", 1);
    addLine("2 (B)", 2);
    clickLine(0);
    ASSERT_TRUE(waitForPolling(1));
    ASSERT_TRUE(waitFor([&] { return !parts.pressureEdit->text().isEmpty(); }));
    QTest::mouseClick(parts.searchButton, Qt::LeftButton);
    ASSERT_TRUE(view->session().searchRunning());
    // The search polls no selected device: it shows no value.
    EXPECT_EQ(parts.pressureEdit->text(), "");
    EXPECT_EQ(parts.temperatureEdit->text(), "");
    // The lists are emptied at once, and the first probe follows the
    // transaction under way.
    EXPECT_TRUE(lines().isEmpty());
    ASSERT_TRUE(waitFor([&] { return sim->requestCount(1, 0x11) >= 1; }));
    stopWhileProbing(3);
    ASSERT_TRUE(waitForSearchEnd());
    EXPECT_EQ(lines(), QStringList({"1 (A)", "2 (B)"}));
    // Found devices are polled once the search is over.
    EXPECT_TRUE(waitForPolling(1));
    EXPECT_TRUE(waitForPolling(2));
    EXPECT_FALSE(view->session().current().has_value());
}

TEST_F(SearchTest, WithoutAPortSaysSoAndProbesNothing) {
    startWithoutPort();
    view->OnSearch();
    EXPECT_EQ(linkPane(), "Порт не открыт");
    EXPECT_FALSE(view->session().searchRunning());
    EXPECT_EQ(view->session().workers().tracked(), 0u);
    EXPECT_EQ(parts.searchButton->text(), "Поиск");
    EXPECT_FALSE(parts.searchProgress->isVisible());
}

TEST_F(SearchTest, ClosingThePortEndsTheSearch) {
    startWith({"addr=1,id=A", "addr=2,id=B,delay=500", "addr=3,id=C"});
    startSearch();
    ASSERT_TRUE(waitFor([&] { return sim->requestCount(2, 0x11) >= 1; }));
    view->command(32778)->trigger();
    ASSERT_TRUE(waitForSearchEnd());
    EXPECT_EQ(sim->requestCount(3), 0);
    EXPECT_FALSE(parts.searchProgress->isVisible());
    // Nothing found on a port that has gone is added to the emptied lists.
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(addresses().empty());
}

// The loop apart from the window: a stop set before the search lets it
// probe the first address only.
TEST_F(SearchTest, ALoopStoppedBeforeItBeginsProbesOneAddress) {
    startWith({"addr=1,id=A", "addr=2,id=B"});
    std::vector<SearchStep> steps;
    const SearchEnd end = searchAddresses(
        *view->session().port(), [] { return true; },
        [&](const SearchStep& step) {
            steps.push_back(step);
            return true;
        });
    EXPECT_EQ(end, SearchEnd::Stopped);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].address, 1);
    EXPECT_EQ(steps[0].probe.text, "1 (A)");
    EXPECT_EQ(steps[0].probe.outcome, ProbeResult::Outcome::Identified);
    EXPECT_EQ(sim->requestCount(2), 0);
}

}  // namespace
