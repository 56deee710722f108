// "Изменить адрес", "Изменить скорость передачи" and the calibration buttons
// on the real window, against devices of vorn-sim.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "FormOnSim.h"
#include "devices/SelectedDeviceTicks.h"
#include "dialogs/CChangeAddress.h"
#include "dialogs/CSpeedDialog.h"
#include "link/Crc16.h"

namespace {

// Runs the address change, the baud rate change and the calibrations through the window's own
// commands and buttons, then checks the message boxes, the requests in the simulator's log, the
// device list and the polling. A test starts the simulated line, selects a device and calls a
// fixture helper, which answers the dialog and waits until the command has finished. That wait has
// to come before the checks, because the transactions run on a worker. Function code 0x11 counts
// the probes of an address, 0x10 the writes and 0x05 the calibrations.
const QString kCaption = "Датчик Ворн";

// A request as vorn-sim logs it, with its CRC appended.
std::string Request(std::vector<uint8_t> bytes) {
    const uint16_t crc = crc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    return Hex(bytes);
}

class ConfigurationTest : public FormOnSim {
  protected:
    // The command's transactions run on a worker; its boxes follow them.
    bool waitForConfiguration() {
        // A command that never started counts as finished too, so true alone does not prove that
        // anything ran. The callers check `shown` or the message boxes as well.
        return waitFor([&] { return !view->configuring(); }, std::chrono::seconds(15));
    }

    // "Датчик" / "Изменить адрес", answering the dialog with `text` and OK.
    void changeAddressTo(const QString& text) {
        bool shown = false;
        WhenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<CChangeAddress*>(modal);
            ASSERT_NE(dialog, nullptr);
            shown = true;
            dialog->addressEdit->setText(text);
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        });
        view->command(32782)->trigger();
        ASSERT_TRUE(shown);
        ASSERT_TRUE(waitForConfiguration());
    }

    // "Датчик" / "Изменить скорость передачи", choosing `rate` and OK.
    // False when no dialog came.
    bool changeBaudRateTo(const QString& rate) {
        bool shown = false;
        WhenModalShown(
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<CSpeedDialog*>(modal);
                if (dialog == nullptr) {
                    return;
                }
                shown = true;
                // findText() gives -1 for a rate that is not in the list, and the box is then left
                // with nothing chosen, so `rate` must match an entry.
                dialog->rateList->setCurrentIndex(dialog->rateList->findText(rate));
                QTest::mouseClick(dialog->okButton, Qt::LeftButton);
            },
            2000);
        view->command(32783)->trigger();
        // The wait stands first so that it runs even when no dialog came. A refusal then has its
        // message box recorded before the caller looks for it.
        return waitForConfiguration() && shown;
    }

    // Exactly one box is allowed, so an additional warning fails the test just as a missing one
    // does. The size is asserted first because the lines below index element 0.
    void expectOnlyMessage(const QString& text, const QString& caption, PromptIcon icon) {
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].text, text);
        EXPECT_EQ(messages()[0].caption, caption);
        EXPECT_EQ(messages()[0].icon, icon);
        EXPECT_EQ(messages()[0].buttons, PromptButtons::Ok);
    }
};

// --- address ---------------------------------------------------------------

struct TakenRow {
    const char* name;
    std::vector<std::string> devices;
    const char* newAddress;
    int probes;  // of the new address
};

class TakenAddressTest : public ConfigurationTest,
                         public ::testing::WithParamInterface<TakenRow> {};

TEST_P(TakenAddressTest, IsRefusedAndPollingGoesOnAtTheOldAddress) {
    const TakenRow& row = GetParam();
    startWith(row.devices);
    selectDevice(5);

    changeAddressTo(row.newAddress);
    expectOnlyMessage("Устройство с таким номером уже есть в сети", kCaption, PromptIcon::Warning);
    const uint8_t target = static_cast<uint8_t>(QString(row.newAddress).toUInt());
    // In the ByADamagedReply row no reply passes its CRC, so 6 is probed five times and still
    // refused. ByItself expects 1 for address 5 although that device is also selected, so
    // selecting and polling it must not send 0x11.
    EXPECT_EQ(sim->requestCount(target, 0x11), row.probes);
    EXPECT_EQ(sim->requestCount(5, 0x10), 0);
    EXPECT_EQ(lines(), QStringList({"5 (Vorn-1008)"}));
    EXPECT_TRUE(waitForPolling(5, 2));
    EXPECT_EQ(view->session().current()->address, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Address, TakenAddressTest,
    ::testing::Values(TakenRow{"ByAnother", {"addr=5", "addr=6"}, "6", 1},
                      TakenRow{"ByItself", {"addr=5"}, "5", 1},
                      // Only damaged replies: something answers there all the same.
                      TakenRow{"ByADamagedReply", {"addr=5", "addr=6,behaviour=badcrc"}, "6", 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationTest, AnAddressTakenAtOnceMovesTheLineToTheEndAndPollsThere) {
    // The line to be changed will stand between two others. Replaced in place the list would read
    // 9, 20, 2; moved to the end it reads 9, 2, 20, so the checks can tell the two apart.
    startWith({"addr=9,id=Other", "addr=5,readdress=immediate"});
    addLine("9 (Other)", 9);
    selectDevice(5);
    addLine("2 ", 2);

    changeAddressTo("20");
    expectOnlyMessage("Адрес устройства изменен.", kCaption, PromptIcon::None);
    // Comparing the whole vector also proves that there was one write only. The new address is the
    // last data byte before the CRC, here 20.
    EXPECT_EQ(RequestsTo(*sim, 5, 0x10),
              std::vector<std::string>({Request({5, 0x10, 0x00, 0xFF, 0x00, 0x01, 0x02, 0, 20})}));
    EXPECT_EQ(lines(), QStringList({"9 (Other)", "2 ", "20 (Vorn-1008)"}));
    EXPECT_EQ(addresses(), std::vector<uint8_t>({9, 2, 20}));
    EXPECT_EQ(SelectedLine(parts.connectionList), 2);

    EXPECT_TRUE(waitForPolling(20, 2));
    ASSERT_TRUE(view->session().current().has_value());
    EXPECT_EQ(view->session().current()->address, 20);
    EXPECT_EQ(parts.modelLabel->text(), "1008");
}

// With nothing selected, the line to replace has to be found by the device's address, 5. The line
// for 7 stands ahead of it, so taking the first line by mistake would show in the list.
TEST_F(ConfigurationTest, WithNoLineSelectedTheLineOfTheDevicesAddressIsReplaced) {
    startWith({"addr=5,readdress=immediate"});
    addLine("7 ", 7);
    selectDevice(5);
    // The context outlives the selection (as after "Удалить" or a search).
    parts.connectionList->clearSelection();
    ASSERT_EQ(SelectedLine(parts.connectionList), -1);

    changeAddressTo("30");
    expectOnlyMessage("Адрес устройства изменен.", kCaption, PromptIcon::None);
    EXPECT_EQ(lines(), QStringList({"7 ", "30 (Vorn-1008)"}));
    EXPECT_EQ(addresses(), std::vector<uint8_t>({7, 30}));
    EXPECT_TRUE(waitForPolling(30));
}

// The device accepts the write but goes on answering at 5. Keeping 5 in the lists and in the
// session is what lets polling continue; an entry for 21 would reach nobody until the restart.
TEST_F(ConfigurationTest, AnAddressTakenAfterARestartLeavesTheListsAlone) {
    startWith({"addr=5,readdress=restart"});
    selectDevice(5);

    changeAddressTo("21");
    expectOnlyMessage("Изменения вступят в силу после повторного включения датчика", kCaption,
                      PromptIcon::None);
    EXPECT_EQ(sim->requestCount(5, 0x10), 1);
    // Free before the write, silent after it: probed once each time.
    EXPECT_EQ(sim->requestCount(21, 0x11), 2);
    EXPECT_EQ(lines(), QStringList({"5 (Vorn-1008)"}));
    EXPECT_EQ(addresses(), std::vector<uint8_t>({5}));
    EXPECT_TRUE(waitForPolling(5, 2));
    EXPECT_EQ(view->session().current()->address, 5);
}

// Every write is answered with an exception, and the command stops after five. Address 22 is
// probed just once, since silence is taken as free at the first try, unlike the damaged replies in
// TakenAddressTest, where the probe is repeated up to five times.
TEST_F(ConfigurationTest, FiveRefusedWritesGiveUp) {
    startWith({"addr=5,behaviour=exception"});
    selectDevice(5);

    changeAddressTo("22");
    expectOnlyMessage(
        "Программе не удалось изменить адрес устройства. Убедитесь в надежности "
        "аппаратуры и попробуйте еще раз",
        kCaption, PromptIcon::None);
    EXPECT_EQ(sim->requestCount(5, 0x10), 5);
    EXPECT_EQ(sim->requestCount(22, 0x11), 1);
    EXPECT_EQ(lines(), QStringList({"5 (Vorn-1008)"}));
    EXPECT_TRUE(waitForPolling(5));
}

TEST_F(ConfigurationTest, CancelChangesNothingAndPollingGoesOn) {
    startWith({"addr=5"});
    selectDevice(5);
    WhenModalShown([](QWidget* modal) {
        auto* dialog = qobject_cast<CChangeAddress*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The range prompts keep the dialog open.
        for (const char* text : {"0", "248"}) {
            dialog->addressEdit->setText(text);
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
            EXPECT_TRUE(dialog->isVisible());
        }
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
    });
    view->command(32782)->trigger();
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0].text, "Enter an integer between 1 and 247.");
    EXPECT_EQ(messages()[1].text, "Enter an integer between 1 and 247.");
    EXPECT_EQ(sim->requestCount(0, 0x11) + sim->requestCount(248, 0x11), 0);
    EXPECT_EQ(sim->requestCount(5, 0x10), 0);
    EXPECT_TRUE(view->selectedDeviceTicks().isPolling());
    EXPECT_TRUE(waitForPolling(5, 2));
}

TEST_F(ConfigurationTest, AddressChangeWithoutAPortSaysSo) {
    startWithoutPort();
    bool dialogShown = false;
    WhenModalShown([&](QWidget*) { dialogShown = true; }, 300);
    view->command(32782)->trigger();
    QTest::qWait(400);
    EXPECT_FALSE(dialogShown);
    expectOnlyMessage("Откройте порт и выберите датчик", "ДАтчик Ворн", PromptIcon::Warning);
}

TEST_F(ConfigurationTest, AddressChangeWithoutADeviceSaysSo) {
    startWith({"addr=5"});
    view->command(32782)->trigger();
    expectOnlyMessage("Откройте порт и выберите датчик", "ДАтчик Ворн", PromptIcon::Warning);
    EXPECT_TRUE(sim->requests().empty());
}

// --- baud rate -------------------------------------------------------------

struct BaudRow {
    const char* rate;
    // The last data byte of the write: 9600 gives 3, 2400 gives 1, and both 38400 and 110 give 0,
    // so a code does not name one rate.
    uint8_t code;
};

class BaudRateTest : public ConfigurationTest, public ::testing::WithParamInterface<BaudRow> {};

TEST_P(BaudRateTest, WritesTheCodeOfTheChosenRate) {
    startWith({"addr=5,model=1008"});
    selectDevice(5);
    ASSERT_TRUE(changeBaudRateTo(GetParam().rate));
    expectOnlyMessage(
        "Скорость установлена. Изменения вступять в силу после "
        "повторного включения датчика",
        kCaption, PromptIcon::None);
    EXPECT_EQ(RequestsTo(*sim, 5, 0x10),
              std::vector<std::string>(
                  {Request({5, 0x10, 0x00, 0xF0, 0x00, 0x01, 0x02, 0x00, GetParam().code})}));
    // The port keeps its own settings, and the device is polled again.
    EXPECT_EQ(view->session().port()->lineSettings().baudRate, 9600u);
    EXPECT_TRUE(waitForPolling(5, 2));
}

INSTANTIATE_TEST_SUITE_P(Rates, BaudRateTest,
                         ::testing::Values(BaudRow{"9600", 3}, BaudRow{"38400", 0},
                                           BaudRow{"2400", 1}, BaudRow{"110", 0}),
                         [](const auto& info) { return std::string(info.param.rate); });

TEST_F(ConfigurationTest, AModelWithoutTheBaudChangeIsRefusedWithoutADialog) {
    startWith({"addr=5,model=1005"});
    selectDevice(5);
    EXPECT_FALSE(changeBaudRateTo("9600"));
    expectOnlyMessage("Для этой модели изменение скорости передачи не предусмотрено", kCaption,
                      PromptIcon::Warning);
    EXPECT_EQ(sim->requestCount(5, 0x10), 0);
}

// The model has to be read before the dialog is offered. With a silent device the command ends
// there, without a box, a dialog or a write.
TEST_F(ConfigurationTest, AnUnreadableModelEndsTheBaudChangeSilently) {
    startWith({"addr=5,behaviour=silent"});
    selectDevice(5);
    EXPECT_FALSE(changeBaudRateTo("9600"));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(sim->requestCount(5, 0x10), 0);
}

TEST_F(ConfigurationTest, FiveFailedBaudWritesAreReported) {
    // Replies cut to 7 bytes: the model reads, every write reply is damaged.
    startWith({"addr=5,model=1008,truncate=7"});
    selectDevice(5);
    ASSERT_TRUE(changeBaudRateTo("19200"));
    expectOnlyMessage("Неудалось установить выбранную скорость", kCaption, PromptIcon::Warning);
    // The writes themselves arrive and are logged; only the replies are damaged. Five tries are
    // made before the warning, the same number as for the address.
    EXPECT_EQ(RequestsTo(*sim, 5, 0x10).size(), 5u);
}

// Only the missing port is tried here, and the missing device in the next test. With neither
// present the box speaks of the port, so that check comes first.
TEST_F(ConfigurationTest, BaudChangeWithoutAPortOrADeviceSaysSo) {
    startWithoutPort();
    EXPECT_FALSE(changeBaudRateTo("9600"));
    expectOnlyMessage("Порт не открыт", "датчик Ворн", PromptIcon::Warning);
}

TEST_F(ConfigurationTest, BaudChangeWithoutADeviceSaysSo) {
    startWith({"addr=5"});
    EXPECT_FALSE(changeBaudRateTo("9600"));
    expectOnlyMessage("Устройство не выбрано!", kCaption, PromptIcon::Warning);
    EXPECT_TRUE(sim->requests().empty());
}

// --- calibration -----------------------------------------------------------

struct CalibrationRow {
    const char* name;
    int button;
    const char* question;
    uint8_t coil;
};

class CalibrationTest : public ConfigurationTest,
                        public ::testing::WithParamInterface<CalibrationRow> {
  protected:
    void clickCalibration() {
        auto* button = qobject_cast<QPushButton*>(view->control(GetParam().button));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitForConfiguration());
    }
    void expectQuestion() {
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].text, GetParam().question);
        EXPECT_EQ(messages()[0].caption, kCaption);
        EXPECT_EQ(messages()[0].icon, PromptIcon::None);
        EXPECT_EQ(messages()[0].buttons, PromptButtons::YesNo);
    }
};

TEST_P(CalibrationTest, AnsweredNoSendsNothing) {
    startWith({"addr=5,model=1008"});
    selectDevice(5);
    recordingPrompts().answers.push_back(PromptAnswer::No);
    clickCalibration();
    expectQuestion();
    EXPECT_TRUE(waitForPolling(5, 2));
    EXPECT_EQ(sim->requestCount(5, 0x05), 0);
}

TEST_P(CalibrationTest, AnsweredYesSendsOneRequestToAnEchoingDevice) {
    startWith({"addr=5,model=1008"});
    selectDevice(5);
    recordingPrompts().answers.push_back(PromptAnswer::Yes);
    clickCalibration();
    expectQuestion();
    // The device's reply repeats the request byte for byte. The single log entry shows that the
    // request was not sent again after it.
    EXPECT_EQ(RequestsTo(*sim, 5, 0x05),
              std::vector<std::string>({Request({5, 0x05, 0x00, GetParam().coil, 0xFF, 0x00})}));
    // Polling was never stopped.
    EXPECT_TRUE(view->selectedDeviceTicks().isPolling());
    EXPECT_TRUE(waitForPolling(5));
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, CalibrationTest,
    ::testing::Values(
        CalibrationRow{"Zero", 1004, "Вы точно хотите произвести калибровку нуля?", 0x30},
        CalibrationRow{"Range", 1005, "Вы точно хотите произвести калибровку диапазона?", 0x44},
        CalibrationRow{"Factory", 1006, "Вы точно хотите восстановить заводскую калибровку?",
                       0x52}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationTest, CalibrationWithoutADeviceDoesNothing) {
    startWith({"addr=5"});
    // Enabled by hand so that the click reaches the command, whose own check for a device is what
    // is tried here.
    parts.zeroButton->setEnabled(true);
    QTest::mouseClick(parts.zeroButton, Qt::LeftButton);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(sim->requests().empty());
}

}  // namespace
