// The window on a line behind the network: vorn-sim serving its line as a
// raw TCP server, chosen in "Настройки", polled, lost and found again.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "FormOnSim.h"
#include "devices/PortRecovery.h"
#include "dialogs/CMyDialog.h"
#include "link/LineAddress.h"
#include "settings/PortSettings.h"
#include "settings/SettingsKeys.h"
#include "support/HangingGateway.h"
#include "window/CMyStatusBar.h"
#include "window/CTolmexApp.h"

namespace {

// A loopback port that nothing listens on.
uint16_t refusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

class NetworkLineTest : public FormOnSim {
  protected:
    void startServed() {
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"addr=1,behaviour=fixed,temperature=21.5,pressure=99.5",
                                     "addr=4,model=1016,serial=404"},
            SimProcess::Options{.serve = true});
        address = QString::fromStdString(sim->port());
        startWithoutPort();
        view->portRecovery().setPeriod(100);
    }

    // "Порт" / "Открыть", "Адрес в сети" with the kind socket:// and the
    // host and TCP port of `line`, at 9600 bit/s.
    void openAddress(const QString& line) {
        const LineAddress parsed = ParseLineAddress(line.toStdString());
        bool answered = false;
        WhenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<CMyDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            QTest::mouseClick(dialog->networkChoice, Qt::LeftButton, {}, QPoint(4, 6));
            dialog->kindList->setCurrentIndex(0);
            dialog->hostEdit->selectAll();
            QTest::keyClicks(dialog->hostEdit, QString::fromStdString(parsed.host));
            dialog->tcpPortBox->selectAll();
            QTest::keyClicks(dialog->tcpPortBox, QString::number(parsed.port));
            dialog->baudList->setCurrentIndex(dialog->baudList->findText("9600"));
            answered = true;
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        });
        view->command(32776)->trigger();
        ASSERT_TRUE(answered);
    }

    QString address;
};

TEST_F(NetworkLineTest, ChosenInTheDialogPolledAndReopenedAtTheNextStart) {
    startServed();
    openAddress(address);
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), address);
    EXPECT_EQ(parts.statusBar->paneToolTip(CMyStatusBar::PortPane), address);
    EXPECT_TRUE(parts.searchButton->isEnabled());
    EXPECT_TRUE(messages().empty());
    selectDevice(1);
    ASSERT_TRUE(waitFor([&] { return parts.pressureEdit->text() == "99.5"; }));
    EXPECT_EQ(openSettingsStore()->value(SettingsKeys::kLineAddress).toString(), address);

    // The next start opens the same address by itself, its lines with it.
    frame.reset();
    startWithoutPort();
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), address);
    EXPECT_EQ(lines(), QStringList({"1 (Vorn-1008)"}));
    EXPECT_TRUE(messages().empty());

    // And the dialog shows it chosen.
    bool shown = false;
    WhenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMyDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        shown = dialog->networkChoice->isChecked() && dialog->hostEdit->text() == "127.0.0.1" &&
                QStringLiteral("socket://127.0.0.1:%1").arg(dialog->tcpPortBox->value()) == address;
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    });
    view->command(32776)->trigger();
    EXPECT_TRUE(shown);
}

// `vorn --port ADDRESS` opens the line at start, with nothing stored.
TEST_F(NetworkLineTest, AnAddressOnTheCommandLineIsOpenedAtStart) {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"addr=1,serial=4321"},
                                       SimProcess::Options{.serve = true});
    address = QString::fromStdString(sim->port());
    frame = openMainFrame(parseCommandLine({"vorn", "--port", address, "--device", "1"}));
    view = frame->view();
    parts = FormParts(*view);
    ASSERT_NE(view->session().port(), nullptr);
    EXPECT_EQ(QString::fromStdString(view->session().port()->name()), address);
    EXPECT_TRUE(sim->waitForRequests(1, 0x04, 1));
    EXPECT_TRUE(messages().empty());
}

// A gateway that will not pass the identification request on refuses it
// for every address alike: nothing is listed, and the window says why.
TEST_F(NetworkLineTest, ARefusedIdentificationIsWordedPlainly) {
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"addr=3,behaviour=fixed,temperature=21.5,pressure=99.5"},
        SimProcess::Options{.serve = true, .serveScheme = "modbus-tcp"});
    sim->command("refuse17", "GATEWAY refuse17");
    address = QString::fromStdString(sim->port());
    frame = openMainFrame(parseCommandLine({"vorn", "--port", address}));
    view = frame->view();
    parts = FormParts(*view);
    view->command(32790)->trigger();  // "Быстрый поиск"
    ASSERT_TRUE(waitFor(
        [&] { return parts.searchButton->text() == "Поиск" && !view->session().searchRunning(); },
        std::chrono::seconds(120)));
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(parts.statusBar->paneText(CMyStatusBar::LinkPane),
              "247 : Запрос идентификации (функция 17) не принят: шлюз или датчик его не "
              "поддерживает");
}

// The server closing the connection is a lost port; the window connects
// again by itself and polls on.
TEST_F(NetworkLineTest, AClosedConnectionIsALostPortThatComesBack) {
    startServed();
    openAddress(address);
    ASSERT_NE(view->session().port(), nullptr);
    selectDevice(1);
    const SerialPortPtr first = view->session().port();
    auto* pane = new PaneRecorder(parts.statusBar->findChild<QLabel*>("pane5"));
    QSignalSpy back(&view->portRecovery(), &PortRecovery::portBack);

    sim->disconnect();
    ASSERT_TRUE(waitFor([&] { return back.count() > 0; }));
    EXPECT_TRUE(first->lost());
    EXPECT_TRUE(pane->texts().contains("Порт потерян"));
    const SerialPortPtr again = view->session().port();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_EQ(QString::fromStdString(again->name()), address);
    EXPECT_TRUE(waitForPolling(1, 2));
    ASSERT_TRUE(waitFor([&] { return linkPane() == "Нет ошибок"; }));
    EXPECT_TRUE(messages().empty());
}

// Connecting again to a gateway that does not answer the connect waits on
// a worker: the window's thread goes on meanwhile, which it could not do
// were it the one connecting.
TEST_F(NetworkLineTest, AConnectThatHangsIsNotWaitedForOnTheWindowsThread) {
    startServed();
    openAddress(address);
    ASSERT_NE(view->session().port(), nullptr);
    selectDevice(1);
    const uint16_t port = ParseLineAddress(address.toStdString()).port;

    sim.reset();  // the server is gone: the connection closes under the window
    ASSERT_TRUE(waitFor([&] { return view->portRecovery().looking(); }));
    // Nothing listens now, so every look is refused at once; between two
    // looks (none under way, this thread holding the window's) the port
    // becomes one whose connects hang.
    ASSERT_TRUE(waitFor([&] { return view->session().workers().running() == 0; }));
    HangingGateway gateway(port);
    ASSERT_TRUE(gateway.ready());
    EXPECT_FALSE(connectingTo(port));

    EXPECT_TRUE(waitFor([&] { return connectingTo(port); }));
    EXPECT_EQ(view->session().port(), nullptr);
    EXPECT_EQ(linkPane(), "Порт потерян");
    view->command(32778)->trigger();
    EXPECT_FALSE(view->portRecovery().looking());
}

// Nobody listening is the same open error as a port that is not there.
TEST_F(NetworkLineTest, ARefusedConnectionIsAnOpenError) {
    startWithoutPort();
    const QString refused = QStringLiteral("socket://127.0.0.1:%1").arg(refusingPort());
    openAddress(refused);
    EXPECT_EQ(view->session().port(), nullptr);
    ASSERT_EQ(messages().size(), 2u);
    const QString text = "Ошибка открытия порта!\n" + refused + ": Такого порта нет";
    EXPECT_EQ(messages()[0].text, text);
    EXPECT_EQ(messages()[0].caption, "Error");
    EXPECT_EQ(messages()[1].text, text);
    EXPECT_EQ(messages()[1].caption, "Ошибка");
    EXPECT_FALSE(parts.searchButton->isEnabled());
}

}  // namespace
