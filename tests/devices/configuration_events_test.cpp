// The window's configuration commands in their device's trail: who, what,
// how it went, and the device's readings just before and after.

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "FormOnSim.h"
#include "dialogs/CChangeAddress.h"
#include "keeping/HistoryRecorder.h"
#include "recording/DeviceEvents.h"

namespace {

// 25.0 °C and 101.325 kPa on every poll, so a mean is exact.
const std::string kDevice =
    "addr=5,model=1008,serial=77,behaviour=fixed,temperature=25.0,pressure=101.325";

class ConfigurationEventsTest : public FormOnSim {
  protected:
    void SetUp() override {
        FormOnSim::SetUp();
        ASSERT_TRUE(folder_.isValid());
        setJournalLocation({true, folder_.path()});
    }
    void TearDown() override {
        FormOnSim::TearDown();
        setJournalLocation({false, {}});
    }

    // The device selected, its serial number known and a few of its polls
    // seen, so there is something to average before the command.
    void selectPolledDevice() {
        selectDevice(5);
        ASSERT_TRUE(waitFor([&] {
            const DeviceList::Entry* entry = view->session().deviceList().find({5, 0});
            return entry && entry->serialNumber == 77;
        }));
        ASSERT_TRUE(waitForPolling(5, 2));
    }
    std::vector<DeviceEvent> trail(const std::string& key) const {
        Failable<EventTrail> read = readDeviceEvents(folder_.path().toStdString(), key);
        return read ? read->events : std::vector<DeviceEvent>{};
    }
    // The events once there are `count`; what there is at the deadline.
    std::vector<DeviceEvent> waitForEvents(const std::string& key, size_t count) {
        waitFor([&] { return trail(key).size() >= count; }, std::chrono::seconds(30));
        return trail(key);
    }
    void expectReadingsAround(const DeviceEvent& event) {
        ASSERT_TRUE(event.before);
        ASSERT_TRUE(event.after);
        EXPECT_GT(event.before->count, 0);
        EXPECT_GT(event.after->count, 0);
        EXPECT_FLOAT_EQ(event.before->pressure, 101.325f);
        EXPECT_FLOAT_EQ(event.after->temperature, 25.0f);
    }
    // "Датчик" / "Изменить адрес" to 9, taken at once.
    void changeAddressTo9() {
        WhenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<CChangeAddress*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->addressEdit->setText("9");
            QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        });
        view->command(32782)->trigger();
        ASSERT_TRUE(waitFor([&] { return !view->configuring(); }));
        ASSERT_TRUE(sim->waitForLogLine("ADDRESS 5 -> 9"));
    }
    void clickZero(PromptAnswer answer) {
        recordingPrompts().answers.push_back(answer);
        ASSERT_TRUE(parts.zeroButton->isEnabled());
        QTest::mouseClick(parts.zeroButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !view->configuring(); }));
    }

    QTemporaryDir folder_;
};

TEST_F(ConfigurationEventsTest, AnAddressChangeIsRecordedUnderTheSerialNumber) {
    startWith({kDevice + ",readdress=immediate"});
    selectPolledDevice();
    changeAddressTo9();

    const std::vector<DeviceEvent> events = waitForEvents("sn77", 1);
    ASSERT_EQ(events.size(), 1u);
    const DeviceEvent& event = events[0];
    EXPECT_EQ(event.kind, DeviceEventKind::AddressChange);
    EXPECT_EQ(event.program, "vorn");
    EXPECT_EQ(event.outcome, "ok");
    EXPECT_TRUE(event.succeeded);
    EXPECT_EQ(event.address, 5);
    EXPECT_EQ(event.serial, std::optional<uint16_t>(77));
    EXPECT_EQ(event.from, std::optional<uint32_t>(5));
    EXPECT_EQ(event.to, std::optional<uint32_t>(9));
    expectReadingsAround(event);
}

// Without a serial number the key is the address's: the trail moves with
// the device to its new one.
TEST_F(ConfigurationEventsTest, ASerialLessDevicesTrailGoesToItsNewAddress) {
    startWith(
        {"addr=5,model=1008,serial=0,behaviour=fixed,temperature=25.0,pressure=101.325,"
         "readdress=immediate"});
    selectDevice(5);
    ASSERT_TRUE(waitForPolling(5, 2));
    changeAddressTo9();

    // The old trail goes once what it held is in the new one.
    const QString oldTrail =
        QString::fromStdString(eventTrailPath(folder_.path().toStdString(), "addr5"));
    EXPECT_TRUE(waitFor([&] { return trail("addr9").size() == 1 && !QFile::exists(oldTrail); },
                        std::chrono::seconds(30)));
    const std::vector<DeviceEvent> events = trail("addr9");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::AddressChange);
    EXPECT_FALSE(events[0].serial);
}

// A No records nothing: the trail holds the one calibration said yes to.
TEST_F(ConfigurationEventsTest, AZeroCalibrationIsRecordedAndOneAnsweredNoIsNot) {
    startWith({kDevice});
    selectPolledDevice();
    clickZero(PromptAnswer::No);
    clickZero(PromptAnswer::Yes);
    ASSERT_TRUE(sim->waitForLogLine("CALIBRATE 5 zero"));

    const std::vector<DeviceEvent> events = waitForEvents("sn77", 1);
    ASSERT_EQ(events.size(), 1u);
    const DeviceEvent& event = events[0];
    EXPECT_EQ(event.kind, DeviceEventKind::ZeroCalibration);
    EXPECT_EQ(event.program, "vorn");
    EXPECT_EQ(event.outcome, "ok");
    EXPECT_EQ(event.address, 5);
    EXPECT_FALSE(event.from);
    expectReadingsAround(event);
    EXPECT_EQ(sim->requestCount(5, 0x05), 1);
}

}  // namespace
