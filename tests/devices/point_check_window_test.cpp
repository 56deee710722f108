// "Датчик → Проверка по точкам…" on the real window against vorn-sim, the
// calibrator's pressure set on the device for each point: a run as found,
// a zero calibration, a run as left, bad input, a device that falls silent,
// and the points in the device's audit trail.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "FormOnSim.h"
#include "devices/PointCheckDialog.h"
#include "devices/PointChecks.h"
#include "keeping/HistoryRecorder.h"
#include "recording/DeviceEvents.h"
#include "settings/StoredPointTolerance.h"

namespace {

using namespace std::chrono_literals;

class PointCheckWindowTest : public FormOnSim {
  protected:
    void SetUp() override {
        FormOnSim::SetUp();
        ASSERT_TRUE(journals.isValid());
        setJournalLocation({true, journals.path()});
    }
    void TearDown() override {
        FormOnSim::TearDown();
        setJournalLocation({false, {}});
    }

    // The window on a device of range 0..1600 kPa, selected and polled.
    void startOnDevice() {
        startWith({"addr=1,model=1008,serial=4321,lower=0,upper=1600"});
        selectDevice(1);
    }

    PointCheckDialog* openChecks() {
        view->command(32798)->trigger();
        PointCheckDialog* dialog = view->pointChecks().dialog();
        if (dialog) {
            table = dialog->findChild<QTableWidget*>("pointTable");
            tolerance = dialog->findChild<QLineEdit*>("toleranceEdit");
            seconds = dialog->findChild<QSpinBox*>("secondsBox");
            asFound = dialog->findChild<QRadioButton*>("asFoundButton");
            asLeft = dialog->findChild<QRadioButton*>("asLeftButton");
            measureButton = dialog->findChild<QPushButton*>("measureButton");
            status = dialog->findChild<QLabel*>("pointStatus");
        }
        return dialog;
    }

    QString cell(int row, int column) const { return table->item(row, column)->text(); }

    // The calibrator applies `kPa`: measuring starts once the window shows
    // it, so that no poll from before is averaged in.
    void applyPressure(float kPa) {
        sim->setPressure(1, kPa);
        ASSERT_TRUE(waitFor([&] {
            return view->shownDevice().valuesUtc() &&
                   std::abs(view->shownDevice().pressure() - kPa) < 0.5f;
        }));
    }

    // Measures row `row` with the pressure its reference asks for (plus
    // `offset`), until its verdict is in and the point written.
    void measureRow(PointCheckDialog* dialog, int row, float offset = 0) {
        applyPressure(cell(row, PointCheckDialog::kReference).toFloat() + offset);
        const int written = dialog->recorded();
        table->setCurrentCell(row, PointCheckDialog::kReference);
        QTest::mouseClick(measureButton, Qt::LeftButton);
        ASSERT_TRUE(dialog->measuring());
        ASSERT_TRUE(waitFor([&] { return dialog->recorded() > written; }, 30s));
    }

    std::vector<DeviceEvent> points() const {
        std::vector<DeviceEvent> found;
        const auto trail =
            readDeviceEvents(QFile::encodeName(journals.path()).toStdString(), "sn4321");
        if (trail) {
            for (const DeviceEvent& e : trail->events) {
                if (e.kind == DeviceEventKind::PointCheck) {
                    found.push_back(e);
                }
            }
        }
        return found;
    }

    QTemporaryDir journals;
    QTableWidget* table = nullptr;
    QLineEdit* tolerance = nullptr;
    QSpinBox* seconds = nullptr;
    QRadioButton* asFound = nullptr;
    QRadioButton* asLeft = nullptr;
    QPushButton* measureButton = nullptr;
    QLabel* status = nullptr;
};

TEST_F(PointCheckWindowTest, ARunAsFoundACalibrationAndARunAsLeft) {
    startOnDevice();
    PointCheckDialog* dialog = openChecks();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Проверка по точкам");
    ASSERT_EQ(table->rowCount(), 5);
    const QStringList usual = {"0.00", "400.00", "800.00", "1200.00", "1600.00"};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(cell(row, PointCheckDialog::kReference), usual[row]);
    }
    EXPECT_EQ(tolerance->text(), "0.5");
    EXPECT_EQ(seconds->value(), 5);
    // Before any calibration since the device was selected: as found.
    EXPECT_TRUE(asFound->isChecked());
    seconds->setValue(2);
    tolerance->setText("0.4");

    for (int row = 0; row < 5; ++row) {
        measureRow(dialog, row);
        EXPECT_EQ(cell(row, PointCheckDialog::kVerdict), "годен") << row;
        EXPECT_NEAR(cell(row, PointCheckDialog::kReading).toDouble(), usual[row].toDouble(), 0.2);
        EXPECT_TRUE(cell(row, PointCheckDialog::kErrorPercent).startsWith("+0.0") ||
                    cell(row, PointCheckDialog::kErrorPercent).startsWith("-0.0"))
            << cell(row, PointCheckDialog::kErrorPercent).toStdString();
    }
    EXPECT_EQ(status->text(), "Точка записана в журнал событий датчика");
    EXPECT_DOUBLE_EQ(storedPointTolerance(0.5), 0.4);

    // "Нуля", answered Yes: what follows is as left.
    QTest::mouseClick(parts.zeroButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return asLeft->isChecked(); }, 15s));
    EXPECT_EQ(cell(0, PointCheckDialog::kVerdict), "");  // the table shows the run under way

    // As left, one device reading 9 kPa high at 800: 0.4 % of 1600 is 6.4.
    for (int row = 0; row < 5; ++row) {
        measureRow(dialog, row, row == 2 ? 9.0f : 0.0f);
    }
    EXPECT_EQ(cell(1, PointCheckDialog::kVerdict), "годен");
    EXPECT_EQ(cell(2, PointCheckDialog::kVerdict), "не годен");
    EXPECT_TRUE(cell(2, PointCheckDialog::kErrorKpa).startsWith("+8.") ||
                cell(2, PointCheckDialog::kErrorKpa).startsWith("+9."))
        << cell(2, PointCheckDialog::kErrorKpa).toStdString();

    const std::vector<DeviceEvent> events = points();
    ASSERT_EQ(events.size(), 10u);
    for (size_t i = 0; i < events.size(); ++i) {
        const DeviceEvent& e = events[i];
        EXPECT_EQ(e.program, "vorn");
        EXPECT_EQ(e.address, 1);
        EXPECT_EQ(e.serial, 4321);
        EXPECT_EQ(e.outcome, "ok");
        ASSERT_TRUE(e.point);
        EXPECT_EQ(e.point->run,
                  i < 5 ? PointCheckResult::Run::AsFound : PointCheckResult::Run::AsLeft);
        EXPECT_FLOAT_EQ(e.point->reference, usual[static_cast<int>(i % 5)].toFloat());
        EXPECT_FLOAT_EQ(e.point->tolerancePercent, 0.4f);
        EXPECT_EQ(e.point->upper, 1600);
        EXPECT_GE(e.point->count, 1);
        EXPECT_EQ(e.point->passed, i != 7) << i;
    }
}

// Each refused with its box, nothing measured and nothing written.
TEST_F(PointCheckWindowTest, BadInputIsRefusedWithAMessage) {
    startOnDevice();
    PointCheckDialog* dialog = openChecks();
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const char* reference;
        const char* tolerance;
        const char* message;
    };
    const Case cases[] = {
        {"1600.5", "0.5", "Эталонное давление вне диапазона датчика (0…1600 кПа)"},
        {"-1", "0.5", "Эталонное давление вне диапазона датчика (0…1600 кПа)"},
        {"четыреста", "0.5", "Введите эталонное давление числом, в кПа"},
        {"400", "0", "Допуск должен быть больше нуля"},
        {"400", "-0,5", "Допуск должен быть больше нуля"},
        {"400", "", "Допуск должен быть больше нуля"},
    };
    for (const Case& c : cases) {
        recordingPrompts().clear();
        table->item(1, PointCheckDialog::kReference)->setText(c.reference);
        table->setCurrentCell(1, PointCheckDialog::kReference);
        tolerance->setText(c.tolerance);
        QTest::mouseClick(measureButton, Qt::LeftButton);
        EXPECT_FALSE(dialog->measuring()) << c.message;
        ASSERT_EQ(messages().size(), 1u) << c.message;
        EXPECT_EQ(messages()[0].text, c.message);
        EXPECT_EQ(messages()[0].icon, PromptIcon::Warning);
    }
    EXPECT_EQ(dialog->recorded(), 0);
    EXPECT_TRUE(points().empty());
    // A tolerance refused is not stored.
    EXPECT_DOUBLE_EQ(storedPointTolerance(0.5), 0.5);
}

// Silent once the point has its first polls: it ends at once, failed with
// no answer, and the trail says so.
TEST_F(PointCheckWindowTest, ADeviceSilencedMidPointFailsIt) {
    startOnDevice();
    PointCheckDialog* dialog = openChecks();
    ASSERT_NE(dialog, nullptr);
    applyPressure(400);
    seconds->setValue(600);
    table->setCurrentCell(1, PointCheckDialog::kReference);
    QTest::mouseClick(measureButton, Qt::LeftButton);
    ASSERT_TRUE(dialog->measuring());
    ASSERT_TRUE(waitFor([&] { return status->text().contains("опросов 2,"); }, 30s))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().startsWith("Осталось ")) << status->text().toStdString();
    sim->setFault(1, "silent");
    ASSERT_TRUE(waitFor([&] { return dialog->recorded() == 1; }, 30s));
    EXPECT_FALSE(dialog->measuring());
    EXPECT_EQ(cell(1, PointCheckDialog::kVerdict), "не годен: нет ответа");
    EXPECT_EQ(cell(1, PointCheckDialog::kReading), "");
    const std::vector<DeviceEvent> events = points();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].succeeded);
    EXPECT_EQ(events[0].outcome, "no_answer");
    ASSERT_TRUE(events[0].point);
    EXPECT_GE(events[0].point->count, 2);
    EXPECT_FALSE(events[0].point->passed);
}

// Closing the dialog drops the point under way; opened again, it starts
// afresh.
TEST_F(PointCheckWindowTest, ClosingDropsThePointUnderWay) {
    startOnDevice();
    PointCheckDialog* dialog = openChecks();
    ASSERT_NE(dialog, nullptr);
    seconds->setValue(600);
    QTest::mouseClick(measureButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return status->text().contains("опросов 1,"); }, 30s));
    QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->measuring());
    // More polls come, and none of them brings the point back.
    ASSERT_TRUE(waitForPolling(1, 3));
    EXPECT_FALSE(dialog->measuring());
    EXPECT_EQ(dialog->recorded(), 0);
    EXPECT_EQ(view->pointChecks().dialog(), nullptr);
    PointCheckDialog* again = openChecks();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->measuring());
    EXPECT_TRUE(measureButton->isEnabled());
    EXPECT_EQ(seconds->value(), 5);
}

TEST_F(PointCheckWindowTest, WithoutASelectedDeviceItSaysSo) {
    startWith({"addr=1,model=1008,serial=4321"});
    EXPECT_EQ(openChecks(), nullptr);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "Откройте порт и выберите датчик");
}

}  // namespace
