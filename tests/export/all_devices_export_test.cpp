/*
 * Drives the export of several devices into one file, first from the window's command and the real
 * interval dialog, then through exportAllDevices with a scripted environment. A test sets the
 * prompt answers and the device list, starts the export and pumps Qt events until it has ended.
 * Meanwhile the device loads run on a worker thread and fill recordings whose values follow from
 * the sample index. The tests then compare the recorded messages and the files in a temporary
 * folder. Results must not be read earlier, since the worker may still be writing them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "ExportPrompts.h"
#include "HistoryFixture.h"
#include "TempDir.h"
#include "WorkbookReader.h"
#include "dialogs/CSaveData.h"
#include "keeping/ExportPipeline.h"
#include "recording/LocalTime.h"
#include "sheets/Cp1251.h"
#include "tests/window/FrameTest.h"

namespace {

constexpr int kSaveAll = 32795;
const COleDateTime kExportTime(2012, 3, 5, 14, 7, 33);
// The reader appends the cell's number format to a date, so comparing with this suffix checks the
// format along with the time.
const std::string kDateFormat = "|dd.mm.yyyy hh:mm:ss";

// Polls on the main thread and handles Qt events between checks, because the export needs them to
// show its dialogs and report its end. A condition that already holds returns at once; after 60
// seconds the answer is false.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return true;
}

std::string joined(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        out += (i ? "\t" : "") + cells[i];
    }
    return out;
}

// Fills the real interval dialog: 05.03.2012 from 10:00 to 10:05, every 60 s,
// the folder from the recorded folder prompt.
void answerIntervalDialog() {
    // Must be called before the command is triggered: the modal dialog holds up the caller until
    // it is closed, so the answer has to be waiting for it.
    WhenModalShown([](QWidget* w) {
        auto* d = qobject_cast<CSaveData*>(w);
        ASSERT_NE(d, nullptr);
        for (int id : {CSaveData::IDC_START_DATE, CSaveData::IDC_END_DATE}) {
            qobject_cast<QDateEdit*>(d->control(id))->setDate(QDate(2012, 3, 5));
        }
        // The start minute is left at the dialog's default of 0, which makes the window 10:00 to
        // 10:05.
        const std::pair<int, const char*> texts[] = {{CSaveData::IDC_START_HOUR, "10"},
                                                     {CSaveData::IDC_END_HOUR, "10"},
                                                     {CSaveData::IDC_END_MINUTE, "5"},
                                                     {CSaveData::IDC_INTERVAL, "60"}};
        for (const auto& [id, text] : texts) {
            auto* e = qobject_cast<QLineEdit*>(d->control(id));
            // The fields open with a default text. Without the selection the typed keys would be
            // added to it instead of replacing it.
            e->selectAll();
            QTest::keyClicks(e, text);
        }
        QTest::mouseClick(qobject_cast<QPushButton*>(d->control(CSaveData::IDC_BROWSE)),
                          Qt::LeftButton);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
}

// Devices given to the window as its journal store would give them: each
// load fills a known recording, 09:00..11:00 of 05.03.2012 every second.
struct TestDevices {
    // Device 17 is constant, so its row is easy to compare. Device 3 has no serial number and a
    // value that tells the sample index: 10:00:00 is sample 3600, or 900. Device 200 has a gap at
    // each full minute and ordinary values between.
    std::vector<DeviceToExport> make() {
        return {device(17, 12345, [](int) { return std::pair<float, float>(101.33f, 23.4f); }),
                device(3, std::nullopt,
                       [](int k) { return std::pair<float, float>(k * 0.25f, 20.0f); }),
                device(200, 7, [](int k) {
                    return k % 60 == 0 ? std::pair<float, float>(NO_VALUE, NO_VALUE)
                                       : std::pair<float, float>(-1.5f, 1e6f);
                })};
    }
    DeviceToExport device(uint8_t address, std::optional<uint16_t> serial,
                          std::function<std::pair<float, float>(int)> value) {
        DeviceToExport d;
        d.address = address;
        d.serialNumber = serial;
        d.model = 7;
        // The load keeps a pointer to this object and runs during the export, so the TestDevices
        // must outlive it. The thread is noted here because only the load itself can see where it
        // runs.
        d.load = [this, address, value](MeasurementHistory& into) {
            if (QThread::currentThread() == qApp->thread()) {
                loadedOnMainThread = true;
            }
            loads.push_back(address);
            recordEverySecond(into, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 5, 11, 0, 0),
                              value);
            return true;
        };
        return d;
    }
    std::vector<int> loads;  // read after the export has ended
    std::atomic<bool> loadedOnMainThread{false};
};

class SaveAllCommand : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        // A fatal failure in the base SetUp ends just that function, so it is checked here before
        // the window is relied on.
        if (HasFatalFailure()) {
            return;
        }
        // This is the answer the dialog's browse button will get, and so the folder the workbook
        // is written to.
        prompts.folders = {QString::fromStdString(dir.path().string())};
    }
    // A command that is refused at once leaves no export running, so the wait ends immediately in
    // that case too.
    void runCommand() {
        view->command(kSaveAll)->trigger();
        ASSERT_TRUE(waitUntil([this] { return view->exporting() == 0; }));
    }
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            out.push_back(e.path());
        }
        return out;
    }
    ExportPrompts prompts;
    TempDir dir;
    TestDevices devices;
};

TEST_F(SaveAllCommand, WritesASheetPerDeviceThroughTheRealDialog) {
    view->setDevicesToExport([this] { return devices.make(); });
    answerIntervalDialog();
    runCommand();
    EXPECT_TRUE(prompts.messages.empty()) << prompts.texts().join("|").toStdString();
    // The first device is read once more to know that the window selects a row.
    EXPECT_EQ(devices.loads, (std::vector<int>{17, 17, 3, 200}));
    EXPECT_FALSE(devices.loadedOnMainThread);

    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    // The window uses the real clock, so the name is matched by its pattern. The exact name is
    // tested below with a fixed time.
    EXPECT_TRUE(QRegularExpression("^Датчики_все_\\d\\d_\\d\\d_\\d{4} \\d\\d_\\d\\d_\\d\\d\\.xlsx$")
                    .match(QString::fromStdString(written[0].filename().string()))
                    .hasMatch())
        << written[0];
    const ReadWorkbook book = readWorkbook(written[0].string());
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[0].name, "Адрес 17 N12345");
    EXPECT_EQ(book.sheets[1].name, "Адрес 3");
    EXPECT_EQ(book.sheets[2].name, "Адрес 200 N7");
    for (const ReadSheet& sheet : book.sheets) {
        // A heading and six samples: both ends of 10:00 to 10:05 belong to the window.
        ASSERT_EQ(sheet.rows.size(), 7u) << sheet.name;
        EXPECT_EQ(joined(sheet.rows[0]), "S:Время\tS:Давление\tS:Температура");
        for (int m = 0; m <= 5; ++m) {
            EXPECT_EQ(sheet.rows[1 + m].at(0),
                      "D:2012-03-05 10:0" + std::to_string(m) + ":00" + kDateFormat);
        }
    }
    EXPECT_EQ(joined(book.sheets[0].rows[6]),
              "D:2012-03-05 10:05:00" + kDateFormat + "\tN:101.33\tN:23.4");
    // 10:01:00 is sample 3660 of device 3, and a gap of device 200.
    EXPECT_EQ(joined(book.sheets[1].rows[2]),
              "D:2012-03-05 10:01:00" + kDateFormat + "\tN:915.0\tN:20.0");
    // A gap keeps its row and time, and the reader shows both of its values as "-".
    EXPECT_EQ(joined(book.sheets[2].rows[2]), "D:2012-03-05 10:01:00" + kDateFormat + "\t-\t-");
}

// The first pass leaves the window without a device source from this test, the second gives it one
// that returns an empty list. Both must end in the same warning, with no interval dialog to
// answer.
TEST_F(SaveAllCommand, WithoutDevicesRefusesAsSaveDoes) {
    for (const bool empty : {false, true}) {
        if (empty) {
            view->setDevicesToExport([] { return std::vector<DeviceToExport>{}; });
        }
        prompts.messages.clear();
        runCommand();
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].text, "Нет данных для сохранения");
        EXPECT_EQ(prompts.messages[0].caption, "Датчик Ворн");
        EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    }
    EXPECT_TRUE(files().empty());
}

// The export without the window, with the dialog's answer given.
class AllDevicesExport : public ::testing::Test {
  protected:
    void SetUp() override {
        // From 10:00 to 10:01 every 30 seconds selects three samples per device: 10:00:00,
        // 10:00:30 and 10:01:00. The start minute keeps the request's default.
        environment.askWindow = [this]() -> std::optional<ExportRequest> {
            ExportRequest r;
            r.folder = QString::fromStdString(dir.path().string());
            r.startDate = r.endDate = COleDateTime(2012, 3, 5, 0, 0, 0);
            r.startHour = 10;
            r.endHour = 10;
            r.endMinute = 1;
            r.interval = 30;
            return r;
        };
        // A fixed clock makes the name of the written file known in advance.
        environment.now = [] { return kExportTime; };
        // The tests wait for this flag. It must be false when an export starts, or the wait would
        // return before the export has done anything.
        environment.finished = [this] { ended = true; };
    }
    ExportPrompts prompts;
    TempDir dir;
    WorkerThreads workers;
    ExportEnvironment environment;
    TestDevices devices;
    bool ended = false;
};

TEST_F(AllDevicesExport, WithoutTheWorkbookDriverWritesTheTextWithADeviceColumn) {
    // A driver list with nothing but its terminator sends the export down the text path, which
    // asks for a file name instead of using the chosen folder.
    environment.driverList = [] { return std::string(1, '\0'); };
    const std::string path = dir.file("all.txt");
    prompts.fileNames = {QString::fromStdString(path)};
    exportAllDevices(devices.make(), workers, nullptr, environment);
    ASSERT_TRUE(waitUntil([this] { return ended; }));
    EXPECT_EQ(prompts.texts(), QStringList({"Данные не могут быть сохранены в xls-формате",
                                            "Выберите текстовый формат данных"}));
    ASSERT_EQ(prompts.saveFilters.size(), 1u);
    EXPECT_EQ(prompts.saveFilters[0], "(*.txt);;All Files (*.*)");
    // Nine lines follow the heading, three times for three devices. At 0.25 per sample device 3
    // gives 900 at sample 3600, 907.5 at 3630 and 915 at 3660. For device 200, samples 3600 and
    // 3660 are multiples of 60 and so gaps, which the text file writes as 3.4e+038; sample 3630
    // has real values. Exponents have three digits.
    const std::string expected =
        "Датчик             Дата      Время      Давление   Температура  \r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:00:00'|   101.33  |  23.4\r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:00:30'|   101.33  |  23.4\r\n"
        " | Адрес 17 N12345  | '05.03.2012 10:01:00'|   101.33  |  23.4\r\n"
        " | Адрес 3          | '05.03.2012 10:00:00'|   900  |  20\r\n"
        " | Адрес 3          | '05.03.2012 10:00:30'|   907.5  |  20\r\n"
        " | Адрес 3          | '05.03.2012 10:01:00'|   915  |  20\r\n"
        " | Адрес 200 N7     | '05.03.2012 10:00:00'|   3.4e+038  |  3.4e+038\r\n"
        " | Адрес 200 N7     | '05.03.2012 10:00:30'|   -1.5  |  1e+006\r\n"
        " | Адрес 200 N7     | '05.03.2012 10:01:00'|   3.4e+038  |  3.4e+038\r\n";
    // Bytes are compared, so the Windows-1251 encoding and the CR LF line ends are tested as well
    // as the text.
    EXPECT_EQ(readBytes(path), toCp1251(expected).value());
    EXPECT_FALSE(std::filesystem::exists(dir.file("Датчики_все_05_03_2012 14_07_33.xlsx")));
}

TEST_F(AllDevicesExport, TheWorkbookIsNamedAfterTheTime) {
    exportAllDevices(devices.make(), workers, nullptr, environment);
    ASSERT_TRUE(waitUntil([this] { return ended; }));
    EXPECT_TRUE(prompts.messages.empty()) << prompts.texts().join("|").toStdString();
    EXPECT_TRUE(std::filesystem::exists(dir.file("Датчики_все_05_03_2012 14_07_33.xlsx")));
    EXPECT_EQ(allDevicesFileName("/home/user", kExportTime),
              "/home/user/Датчики_все_05_03_2012 14_07_33.xlsx");
}

// Every device is read to find that the window selects nothing, on the
// writer's worker; then the window says so and no file is made, whether the
// workbook or the text file would have been written.
TEST_F(AllDevicesExport, AWindowWithoutASampleIsSaidAndWritesNothing) {
    // The driver pass comes first because the replaced driver list stays in the environment for
    // the rest of the test.
    for (const bool withDriver : {true, false}) {
        if (!withDriver) {
            environment.driverList = [] { return std::string(1, '\0'); };
            prompts.fileNames = {QString::fromStdString(dir.file("all.txt"))};
        }
        environment.askWindow = [this]() -> std::optional<ExportRequest> {
            ExportRequest r;
            r.folder = QString::fromStdString(dir.path().string());
            r.startDate = r.endDate = COleDateTime(2012, 3, 5, 0, 0, 0);
            return r;  // 0:00 to 0:00, before every sample
        };
        // The messages, loads and end flag of the first pass must go before the second starts, or
        // they would be taken for its results.
        prompts.messages.clear();
        devices.loads.clear();
        ended = false;
        exportAllDevices(devices.make(), workers, nullptr, environment);
        ASSERT_TRUE(waitUntil([this] { return ended; }));
        EXPECT_EQ(prompts.texts(), QStringList({"За выбранный интервал нет данных"}));
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].caption, "Датчик Ворн");
        EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
        // One pass over the list is enough here. When a sample is found the search stops and
        // writing starts over from the first device, as in the 17, 17, 3, 200 of the window's
        // test.
        EXPECT_EQ(devices.loads, (std::vector<int>{17, 3, 200}));
        EXPECT_FALSE(devices.loadedOnMainThread);
        // The search comes before the choice of a text file, so nobody is asked to name a file
        // that would not be written.
        EXPECT_TRUE(prompts.saveTitles.empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

enum class Writer { Workbook, Text };

class LongAllDevicesExport : public AllDevicesExport, public ::testing::WithParamInterface<Writer> {
  protected:
    // Looks through the top-level widgets, since the export is given no parent window and hands
    // out no pointer to its dialog. Hidden dialogs are passed over, and null means that none is on
    // screen.
    static QProgressDialog* progress() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QProgressDialog*>(w); d != nullptr && d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
};

// Two devices of a million samples each; the second one's load waits until
// "Отмена" has been clicked, so the cancel meets the writer in the middle
// of the export however fast the machine is.
TEST_P(LongAllDevicesExport, CancelledBetweenTwoDevicesLeavesNoFile) {
    environment.askWindow = [this]() -> std::optional<ExportRequest> {
        ExportRequest r;
        r.folder = QString::fromStdString(dir.path().string());
        // A million seconds from 1 March run to 12 March, well inside these three months, so the
        // window selects samples from both devices.
        r.startDate = COleDateTime(2012, 2, 1, 0, 0, 0);
        r.endDate = COleDateTime(2012, 5, 1, 0, 0, 0);
        return r;
    };
    if (GetParam() == Writer::Text) {
        environment.driverList = [] { return std::string(1, '\0'); };
        prompts.fileNames = {QString::fromStdString(dir.file("all.txt"))};
    }
    // Shared with the loads so that the flag outlives the test body if an assertion ends it early.
    // It is atomic because the main thread sets it while a worker reads it.
    auto clicked = std::make_shared<std::atomic<bool>>(false);
    std::vector<DeviceToExport> list;
    for (uint8_t address : {1, 2}) {
        DeviceToExport d;
        d.address = address;
        d.serialNumber = address;
        d.load = [address, clicked](MeasurementHistory& into) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Device 1 never waits. The deadline lets the worker go on after 60 seconds if the
            // click never comes, so a failed test does not hang.
            while (address == 2 && !*clicked && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The window is given in local time but samples are recorded in UTC, so the start is
            // converted once and then counted up by seconds.
            const int64_t from = utcFromLocal(COleDateTime(2012, 3, 1, 0, 0, 0));
            for (uint32_t k = 0; k < 1'000'000; ++k) {
                into.recordUtc(from + k, 100.0f + (k % 7), 20.0f);
                into.advanceCounter();
            }
            return true;
        };
        list.push_back(d);
    }
    exportAllDevices(list, workers, nullptr, environment);
    // The first device is written: half of the bar.
    ASSERT_TRUE(waitUntil([] { return progress() != nullptr && progress()->value() == 50; }));
    QProgressDialog* dialog = progress();
    EXPECT_EQ(dialog->labelText(), "Сохранение данных...");
    // Shows that the cancel will meet a running export and not one that has already ended.
    EXPECT_FALSE(ended);
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Отмена");
    // The click comes before the flag is set. The other way round, the second load could finish
    // and the export end before the cancel arrived.
    QTest::mouseClick(cancel, Qt::LeftButton);
    *clicked = true;
    ASSERT_TRUE(waitUntil([this] { return ended; }));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The two messages of the text path are those about the missing workbook format, shown before
    // writing starts. The cancel itself adds none.
    EXPECT_EQ(prompts.messages.size(), GetParam() == Writer::Workbook ? 0u : 2u)
        << prompts.texts().join("|").toStdString();
    // The dialog is looked up again because the earlier pointer may no longer be valid once the
    // export has ended.
    EXPECT_EQ(progress(), nullptr);
}

// The last argument names the cases "Workbook" and "Text" in the test output in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Writers, LongAllDevicesExport,
                         ::testing::Values(Writer::Workbook, Writer::Text),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return info.param == Writer::Workbook ? "Workbook" : "Text";
                         });

}  // namespace
