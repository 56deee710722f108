/*
 * Runs the export from the command to the finished file and checks both the messages shown and
 * what is left in the folder. ExportEnvironment supplies the request, the time and the driver
 * list, while ExportPrompts records the message boxes and answers the save dialog. The driver list
 * decides the path: without a workbook driver the export shows two messages and goes on to a text
 * file. Tests either call exportAndWait and then look at the results, or, to cancel a running
 * export, start dataSaveCommand and process events themselves.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "ExportPrompts.h"
#include "ExportWait.h"
#include "HistoryFixture.h"
#include "TempDir.h"
#include "WorkbookReader.h"
#include "dialogs/CSaveData.h"
#include "keeping/ExportPipeline.h"
#include "recording/LocalTime.h"

namespace {

// The clock is fixed because the export time is part of the workbook's name. The name below joins
// serial number 1234, model 7 and this time, so they have to change together.
const COleDateTime kExportTime(2012, 3, 5, 14, 7, 33);
const char kWorkbookName[] = "Датчик_N1234_Mod7_05_03_2012 14_07_33.xlsx";

enum class Writer { Workbook, Text };

std::string writerName(const ::testing::TestParamInfo<Writer>& info) {
    return info.param == Writer::Workbook ? "Workbook" : "Text";
}

// Samples every second from 09:00:00 to 11:00:00 on 05.03.2012, exported
// through the workbook driver or, with no driver listed, the text file.
class Export : public ::testing::TestWithParam<Writer> {
  protected:
    void SetUp() override {
        recordEverySecond(history, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 5, 11, 0, 0),
                          [](int k) { return std::pair<float, float>(k * 0.25f, 20.0f); });
        history.serialNumber = 1234;
        history.model = 7;
        request.folder = QString::fromStdString(dir.path().string());
        // The 16:00 must have no effect: the window's times come from the hour and minute fields,
        // and a start at 10:00 gives rows from 10:00.
        request.startDate = request.endDate = COleDateTime(2012, 3, 5, 16, 0, 0);
        // Stands in for the dialog. It reads request at the moment the export asks, so window()
        // can still change it after SetUp.
        environment.askWindow = [this]() -> std::optional<ExportRequest> {
            ++dialogs;
            return request;
        };
        environment.now = [] { return kExportTime; };
        if (GetParam() == Writer::Text) {
            // A single NUL is a list without entries, which sends the export to the text file; the
            // queued name then answers the save dialog.
            environment.driverList = [] { return std::string(1, '\0'); };
            prompts.fileNames = {QString::fromStdString(textPath())};
        }
    }
    void window(int startHour, int startMinute, int endHour, int endMinute, int interval) {
        request.startHour = startHour;
        request.startMinute = startMinute;
        request.endHour = endHour;
        request.endMinute = endMinute;
        request.interval = interval;
    }
    std::string workbookPath() const { return dir.file(kWorkbookName); }
    std::string textPath() const { return dir.file("export.txt"); }

    // The two flags are the open port and the selected device. A failing ASSERT_TRUE leaves only
    // this helper, so the calling test still goes on to its own checks.
    void run() { ASSERT_TRUE(exportAndWait(workers, true, true, history, environment)); }

    // Which messages the writer's road shows on success.
    QStringList expectedMessages() const {
        if (GetParam() == Writer::Workbook) {
            return {};
        }
        return {"Данные не могут быть сохранены в xls-формате", "Выберите текстовый формат данных"};
    }

    // "hh:mm:ss" of the rows the chosen writer wrote, after checking its header.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        if (GetParam() == Writer::Workbook) {
            EXPECT_FALSE(std::filesystem::exists(textPath()));
            const ReadWorkbook book = readWorkbook(workbookPath());
            EXPECT_TRUE(book.ok) << book.error;
            // ASSERT macros need a function that returns void, so a wrong sheet count is recorded
            // with ADD_FAILURE and the list is returned empty.
            if (!book.ok || book.sheets.size() != 1) {
                ADD_FAILURE() << "sheets: " << book.sheets.size();
                return out;
            }
            const auto& r = book.sheets[0].rows;
            EXPECT_EQ(r.at(0).at(0), "S:Время");
            for (size_t i = 1; i < r.size(); ++i) {
                // In "D:2012-03-05 10:00:00|..." the kind takes 2 characters, the date 10 and the
                // space 1, so the time starts at 13.
                out.push_back(r[i].at(0).substr(13, 8));
            }
        } else {
            // The workbook path is not used for the text.
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()) ||
                        !std::filesystem::exists(workbookPath()));
            std::istringstream lines(readBytes(textPath()));
            std::string line;
            EXPECT_TRUE(std::getline(lines, line));  // the header
            while (std::getline(lines, line)) {
                // " | " takes 3 characters; the quote, the ten-character date and the space take
                // 12 more. A line shorter than 15 makes substr throw.
                out.push_back(line.substr(3 + 12, 8));
            }
        }
        return out;
    }

    ExportPrompts prompts;
    MeasurementHistory history;
    TempDir dir;
    WorkerThreads workers;
    ExportRequest request;
    ExportEnvironment environment;
    int dialogs = 0;
};

TEST_P(Export, IntervalSixtyGivesSixRows) {
    // Both ends count: 300 seconds hold five steps of 60, and the first row makes six.
    window(10, 0, 10, 5, 60);
    run();
    EXPECT_EQ(prompts.texts(), expectedMessages());
    EXPECT_EQ(rows(), (std::vector<std::string>{"10:00:00", "10:01:00", "10:02:00", "10:03:00",
                                                "10:04:00", "10:05:00"}));
}

TEST_P(Export, IntervalSevenGivesFortyThreeRowsEndingAt100454) {
    // 42 whole steps of 7 seconds fit into 300 and end at 294, which is 4:54; the first row makes
    // 43. The next step would fall on 10:05:01, past the end.
    window(10, 0, 10, 5, 7);
    run();
    const auto r = rows();
    ASSERT_EQ(r.size(), 43u);
    EXPECT_EQ(r[1], "10:00:07");
    EXPECT_EQ(r.back(), "10:04:54");
}

TEST_P(Export, AnInvalidStartHourBeginsWithTheFirstSample) {
    // Hour 24 is no real time and here sets no lower limit, whereas an end that is no real time
    // selects nothing, as the next test shows.
    window(24, 0, 9, 1, 30);
    run();
    EXPECT_EQ(rows(), (std::vector<std::string>{"09:00:00", "09:00:30", "09:01:00"}));
}

// A window that selects no sample is said, and no file is made: the end
// before the first sample, an end that is no real time, a start after the
// end, every sample earlier than the start, and the dialog's defaults.
TEST_P(Export, AWindowWithoutASampleIsSaidAndWritesNothing) {
    const struct {
        int startHour, startMinute, endHour, endMinute;
        const char* what;
    } windows[] = {{8, 0, 8, 59, "before the first sample"},
                   {10, 0, 10, 60, "end minute 60"},
                   {10, 30, 10, 0, "start after the end"},
                   {11, 1, 12, 0, "every sample earlier than the start"},
                   {0, 0, 0, 0, "the defaults"}};
    for (const auto& w : windows) {
        // The prompts are shared by all the windows, so they are cleared to make the count below
        // belong to one export.
        prompts.messages.clear();
        window(w.startHour, w.startMinute, w.endHour, w.endMinute, 1);
        run();
        ASSERT_EQ(prompts.messages.size(), 1u) << w.what;
        EXPECT_EQ(prompts.messages[0].text, "За выбранный интервал нет данных") << w.what;
        EXPECT_EQ(prompts.messages[0].caption, "Датчик Ворн");
        EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
        // Even without a driver no save dialog opens and the two driver messages stay away: the
        // empty window is found before the text road begins.
        EXPECT_TRUE(prompts.saveTitles.empty()) << w.what;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << w.what;
    }
}

TEST_P(Export, NamesTheWorkbookAfterTheDeviceAndTheTime) {
    window(10, 0, 10, 0, 1);
    run();
    if (GetParam() == Writer::Workbook) {
        EXPECT_TRUE(std::filesystem::exists(workbookPath()));
    } else {
        // No driver: the first open fails before a workbook file exists.
        EXPECT_FALSE(std::filesystem::exists(workbookPath()));
        EXPECT_TRUE(std::filesystem::exists(textPath()));
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{"10:00:00"}));
}

TEST_P(Export, ADeviceWithoutASerialNumberGivesN0) {
    history.serialNumber = 0;
    window(10, 0, 10, 0, 1);
    run();
    // Comparing with the parameter checks both directions: the workbook must exist for one writer
    // and must be missing for the other.
    EXPECT_EQ(std::filesystem::exists(dir.file("Датчик_N0_Mod7_05_03_2012 14_07_33.xlsx")),
              GetParam() == Writer::Workbook);
    EXPECT_EQ(std::filesystem::exists(textPath()), GetParam() == Writer::Text);
}

TEST_P(Export, CountsTheSamplesOnceWhenTheIntervalDialogHasClosed) {
    // The history ends at 11:00:00 and the ticks during the interval dialog carry it to 11:10:00,
    // so steps of 600 seconds from 10:00:00 give 8 rows. Counting again after the save dialog
    // would add 11:20:00 as a ninth. That dialog opens on the text road, so the second callback
    // matters there.
    window(10, 0, 23, 0, 600);
    const COleDateTime last(2012, 3, 5, 11, 0, 0);
    environment.askWindow = [&]() -> std::optional<ExportRequest> {
        // Ticks during the interval dialog belong to the export...
        recordEverySecond(history, last.addSeconds(1), last.addSeconds(600),
                          [](int) { return std::pair<float, float>(1.0f, 2.0f); });
        return request;
    };
    // ...ticks during the save dialog do not.
    prompts.whileSaveDialogOpen = [&] {
        recordEverySecond(history, last.addSeconds(601), last.addSeconds(1200),
                          [](int) { return std::pair<float, float>(1.0f, 2.0f); });
    };
    run();
    const auto r = rows();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r.back(), "11:10:00");
}

INSTANTIATE_TEST_SUITE_P(Writers, Export, ::testing::Values(Writer::Workbook, Writer::Text),
                         writerName);

// For exports that end without a file or with an error. The request covers 9:00 to 10:00 and the
// history has 61 samples in it, so a refusal comes from what the test changes. No file name is
// queued here, so a save dialog counts as cancelled unless a test fills prompts.fileNames.
class ExportRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        recordEverySecond(history, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 5, 9, 1, 0),
                          [](int) { return std::pair<float, float>(1.0f, 2.0f); });
        environment.askWindow = [this]() -> std::optional<ExportRequest> {
            ++dialogs;
            ExportRequest r;
            r.folder = QString::fromStdString(dir.path().string());
            r.startDate = r.endDate = COleDateTime(2012, 3, 5, 0, 0, 0);
            r.startHour = 9;
            r.endHour = 10;
            // An empty optional means a cancelled dialog; it has already been counted in dialogs
            // by then.
            return answer ? std::optional<ExportRequest>(r) : std::nullopt;
        };
        environment.now = [] { return kExportTime; };
    }
    ExportPrompts prompts;
    MeasurementHistory history;
    TempDir dir;
    WorkerThreads workers;
    ExportEnvironment environment;
    int dialogs = 0;
    bool answer = true;
};

TEST_F(ExportRefusal, WithoutAnOpenPortOrASelectedDeviceNothingIsAsked) {
    for (const auto& [port, device] : {std::pair{false, true}, {true, false}, {false, false}}) {
        prompts.messages.clear();
        ASSERT_TRUE(exportAndWait(workers, port, device, history, environment));
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].text, "Нет данных для сохранения");
        EXPECT_EQ(prompts.messages[0].caption, "Датчик Ворн");
        EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    }
    // The port and the device are checked before the request is asked for, so the dialog is not
    // opened in any of the three cases.
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportRefusal, AnEmptyHistoryIsSaidAfterTheDialog) {
    // Emptiness is judged after the dialog, because samples can still arrive while it is open. The
    // message differs from the one for a closed port by its exclamation mark and its caption.
    MeasurementHistory empty;
    ASSERT_TRUE(exportAndWait(workers, true, true, empty, environment));
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Нет данных для сохранения!");
    EXPECT_EQ(prompts.messages[0].caption, "Tolmex");
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportRefusal, ACancelledDialogShowsAndWritesNothing) {
    answer = false;
    ASSERT_TRUE(exportAndWait(workers, true, true, history, environment));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportRefusal, TheTextRoadShowsBothErrorsThenTheSaveDialog) {
    // The length is given because the constructor would otherwise stop at the first NUL: 11
    // letters and spaces plus the two NULs that end the list make 13. A list that names only some
    // other driver is treated like an empty one.
    environment.driverList = [] { return std::string("Text Driver\0\0", 13); };
    // Cancelling the save dialog ends the export quietly.
    ASSERT_TRUE(exportAndWait(workers, true, true, history, environment));
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].caption, "Error");
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.messages[1].caption, "Error");
    EXPECT_EQ(prompts.messages[1].icon, PromptIcon::None);
    // The boxes come when the writer has ended, not over its progress.
    EXPECT_EQ(prompts.progressShownAtMessage, (std::vector<bool>{false, false}));
    ASSERT_EQ(prompts.saveTitles.size(), 1u);
    EXPECT_EQ(prompts.saveFilters[0], "(*.txt);;All Files (*.*)");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportRefusal, ATextFileThatCannotBeWrittenIsReported) {
    environment.driverList = [] { return std::string(1, '\0'); };
    // /dev/full can be opened but writing to it fails for lack of space; the second path lies in a
    // folder that does not exist, so the file cannot be created. Each export shows the two driver
    // messages first, which puts the file errors at 2 and 5 of the six.
    prompts.fileNames = {"/dev/full", QString::fromStdString(dir.file("no/such/folder.txt"))};
    ASSERT_TRUE(exportAndWait(workers, true, true, history, environment));
    ASSERT_TRUE(exportAndWait(workers, true, true, history, environment));
    ASSERT_EQ(prompts.messages.size(), 6u);
    EXPECT_TRUE(prompts.messages[2].text.startsWith("Не удалось записать файл"))
        << prompts.messages[2].text.toStdString();
    EXPECT_TRUE(prompts.messages[2].text.contains("/dev/full"));
    EXPECT_EQ(prompts.messages[2].caption, "Датчик Ворн");
    EXPECT_EQ(prompts.messages[2].icon, PromptIcon::Error);
    EXPECT_TRUE(prompts.messages[5].text.startsWith("Не удалось создать файл"))
        << prompts.messages[5].text.toStdString();
}

TEST_F(ExportRefusal, ADriverErrorIsShownWithTheDriversText) {
    // The workbook cannot grow beyond a few bytes, so writing it fails.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Just the soft limit is lowered, so the process may raise it again afterwards. It applies to
    // the files of the whole process, not only to the export's.
    limit.rlim_cur = 1000;
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and the export can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_TRUE(exportAndWait(workers, true, true, history, environment));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Драйвер книг Excel: "))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(prompts.messages[0].caption, "Датчик Ворн");
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.progressShownAtMessage, std::vector<bool>{false});
    // A driver that fails is not a missing driver: the export ends with the error and does not
    // fall back to the text file.
    EXPECT_TRUE(prompts.saveTitles.empty());
}

// A disk that fills while the rows are written: the rows wait in temporary
// files, which the finished workbook would hide, so the error must be seen
// there.
TEST_F(ExportRefusal, AFullDiskWhileRowsAreWrittenIsAFailure) {
    MeasurementHistory many;
    // 28 hours at one sample a second are 100,801 samples, so rows of 20 bytes on average are
    // enough to pass the limit of 2,000,000 bytes.
    recordEverySecond(many, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 6, 13, 0, 0),
                      [](int k) { return std::pair<float, float>(k * 0.25f, 20.0f); });
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 2'000'000;  // more than the packed workbook, less than its rows
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    environment.askWindow = [this]() -> std::optional<ExportRequest> {
        ExportRequest r;
        r.folder = QString::fromStdString(dir.path().string());
        r.startDate = COleDateTime(2012, 3, 5, 0, 0, 0);
        r.endDate = COleDateTime(2012, 3, 7, 0, 0, 0);
        return r;
    };
    // The result is kept and asserted later, because a failing ASSERT returns at once and would
    // leave the limit and the signal changed for the tests that follow.
    const bool ended = exportAndWait(workers, true, true, many, environment);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(ended);
    ASSERT_EQ(prompts.messages.size(), 1u) << prompts.texts().join("|").toStdString();
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Драйвер книг Excel: "));
    EXPECT_TRUE(prompts.messages[0].text.contains("временный файл"))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
}

// Two million samples, so that the writing lasts long enough to be
// cancelled halfway.
class LongExport : public ::testing::TestWithParam<Writer> {
  protected:
    void SetUp() override {
        const COleDateTime from(2012, 3, 1, 0, 0, 0);
        // Two million seconds are a little over 23 days from 1 March, well inside the window from
        // February to May. Adding k to the UTC start keeps the samples one second apart.
        for (uint32_t k = 0; k < kSamples; ++k) {
            history.recordUtc(utcFromLocal(from) + k, 100.0f + (k % 7), 20.0f);
            history.advanceCounter();
        }
        history.serialNumber = 1234;
        history.model = 7;
        environment.askWindow = [this]() -> std::optional<ExportRequest> {
            ExportRequest r;
            r.folder = QString::fromStdString(dir.path().string());
            r.startDate = COleDateTime(2012, 2, 1, 0, 0, 0);
            r.endDate = COleDateTime(2012, 5, 1, 0, 0, 0);
            return r;
        };
        environment.now = [] { return kExportTime; };
        if (GetParam() == Writer::Text) {
            environment.driverList = [] { return std::string(1, '\0'); };
            prompts.fileNames = {QString::fromStdString(dir.file("export.txt"))};
        }
        // dataSaveCommand returns while the export is still running, so the test learns of the end
        // through this flag.
        environment.finished = [this] { ended = true; };
    }
    // Returns the visible progress dialog or null. The tests use it to wait for the dialog and,
    // after a cancel, to see that it has gone.
    static QProgressDialog* progress() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QProgressDialog*>(w); d != nullptr && d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
    // Processes events between the checks, since the dialog and its clicks need a running event
    // loop on this thread. After 60 seconds it gives up and returns false, so that an export that
    // hangs fails the test instead of blocking it.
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
    // Open files of this process in the export's folder.
    size_t filesOpenInFolder() const {
        size_t count = 0;
        // Each entry here is a link to the file behind an open descriptor. A file that was deleted
        // while open still shows its old path, so temporary files that a listing of the folder
        // would miss are counted too.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // A descriptor can be closed between the listing and this call; the error code makes
            // such an entry count as 0 instead of throwing.
            const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            // rfind at position 0 tests for a prefix, and the added slash keeps a neighbouring
            // folder with a longer name from matching.
            count += !ec && target.rfind(dir.path().string() + "/", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    static constexpr uint32_t kSamples = 2'000'000;
    ExportPrompts prompts;
    MeasurementHistory history;
    TempDir dir;
    WorkerThreads workers;
    ExportEnvironment environment;
    bool ended = false;
};

TEST_P(LongExport, CancelledHalfwayLeavesNoFileAndSaysNothing) {
    dataSaveCommand(true, true, history, workers, nullptr, environment);
    // A value of 2 shows that writing has begun and leaves most of the work still to do, so the
    // click below meets a running export; the check that ended is false confirms it.
    ASSERT_TRUE(waitUntil([] { return progress() != nullptr && progress()->value() >= 2; }));
    QProgressDialog* dialog = progress();
    EXPECT_EQ(dialog->windowTitle(), "Датчик Ворн");
    EXPECT_EQ(dialog->labelText(), "Сохранение данных...");
    if (GetParam() == Writer::Workbook) {
        // The rows wait beside the workbook, not in /tmp.
        EXPECT_GE(filesOpenInFolder(), 1u);
    }
    EXPECT_FALSE(ended);
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Отмена");
    // The dialog may be gone once events are processed after this click, so the pointer is not
    // used again and progress() is asked instead.
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(filesOpenInFolder(), 0u);
    // The two messages of the text road come from the missing driver, before any row is written;
    // the cancel itself adds none.
    EXPECT_EQ(prompts.messages.size(), GetParam() == Writer::Workbook ? 0u : 2u)
        << prompts.texts().join("|").toStdString();
    EXPECT_EQ(progress(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Writers, LongExport, ::testing::Values(Writer::Workbook, Writer::Text),
                         writerName);

TEST(ExportFileName, IsBuiltFromTheFolderTheDeviceAndTheTime) {
    EXPECT_EQ(exportFileName("/home/user", 1234, 7, kExportTime),
              "/home/user/Датчик_N1234_Mod7_05_03_2012 14_07_33.xlsx");
    // The folder is taken as it is: a root gives two separators in a row.
    EXPECT_EQ(exportFileName("/", 0, 65535, kExportTime),
              "//Датчик_N0_Mod65535_05_03_2012 14_07_33.xlsx");
}

// The whole command with the real dialog, driven by clicks.
TEST(ExportCommand, RunsTheRealDialogAndWritesTheWorkbook) {
    ExportPrompts prompts;
    TempDir dir;
    WorkerThreads workers;
    prompts.folders = {QString::fromStdString(dir.path().string())};
    MeasurementHistory history;
    recordEverySecond(history, dateTime(2012, 3, 5, 9, 0, 0), dateTime(2012, 3, 5, 11, 0, 0),
                      [](int) { return std::pair<float, float>(101.33f, 23.4f); });
    history.serialNumber = 1234;
    history.model = 7;

    // The handler has to be set before the export starts, because exportAndWait does not return
    // while the modal dialog is open. It fills in the dialog and closes it with OK.
    WhenModalShown([](QWidget* w) {
        auto* d = qobject_cast<CSaveData*>(w);
        ASSERT_NE(d, nullptr);
        for (int id : {CSaveData::IDC_START_DATE, CSaveData::IDC_END_DATE}) {
            qobject_cast<QDateEdit*>(d->control(id))->setDate(QDate(2012, 3, 5));
        }
        // The start minute is not typed and keeps the dialog's own value, which gives a start at
        // 10:00.
        const std::pair<int, const char*> texts[] = {{CSaveData::IDC_START_HOUR, "10"},
                                                     {CSaveData::IDC_END_HOUR, "10"},
                                                     {CSaveData::IDC_END_MINUTE, "5"},
                                                     {CSaveData::IDC_INTERVAL, "60"}};
        for (const auto& [id, text] : texts) {
            auto* e = qobject_cast<QLineEdit*>(d->control(id));
            // Selecting the old text first makes the typed keys replace it instead of adding to
            // it.
            e->selectAll();
            QTest::keyClicks(e, text);
        }
        // Browse takes its answer from prompts.folders, so the folder is set before OK is clicked.
        QTest::mouseClick(qobject_cast<QPushButton*>(d->control(CSaveData::IDC_BROWSE)),
                          Qt::LeftButton);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });

    ExportEnvironment environment;
    environment.now = [] { return kExportTime; };
    ASSERT_TRUE(exportAndWait(workers, true, true, history, environment));

    EXPECT_TRUE(prompts.messages.empty()) << prompts.texts().join("|").toStdString();
    const ReadWorkbook book = readWorkbook(dir.file(kWorkbookName));
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    // The names row and six samples from 10:00:00 to 10:05:00, one a minute, which makes row 6 the
    // last.
    ASSERT_EQ(book.sheets[0].rows.size(), 7u);
    EXPECT_EQ(book.sheets[0].rows[6],
              (std::vector<std::string>{"D:2012-03-05 10:05:00|dd.mm.yyyy hh:mm:ss", "N:101.33",
                                        "N:23.4"}));
}

}  // namespace
