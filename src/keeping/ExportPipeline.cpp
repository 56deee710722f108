#include "keeping/ExportPipeline.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProgressDialog>

#include <exception>
#include <memory>

#include "dialogs/CSaveData.h"
#include "dialogs/Prompts.h"
#include "keeping/TextOutput.h"
#include "session/WorkerThreads.h"
#include "sheets/ExportSelection.h"
#include "sheets/SpreadsheetOutput.h"
#include "sheets/TextTable.h"
#include "sheets/WriteControl.h"
#include "texts/ExportFileTexts.h"

namespace {

const QString kAppTitle = QStringLiteral("Датчик Ворн");

void reportNothingSelected() {
    prompts().message(QStringLiteral("За выбранный интервал нет данных"), kAppTitle,
                      PromptIcon::Warning);
}

std::optional<ExportRequest> runIntervalDialog() {
    CSaveData dialog;
    if (dialog.DoModal() == CSaveData::IDCANCEL) {
        return std::nullopt;
    }
    ExportRequest r;
    r.folder = dialog.folder;
    r.startDate = dialog.startDate;
    r.startHour = dialog.startHour;
    r.startMinute = dialog.startMinute;
    r.endDate = dialog.endDate;
    r.endHour = dialog.endHour;
    r.endMinute = dialog.endMinute;
    r.interval = dialog.interval;
    return r;
}

// What a writer's worker hands back.
struct WriteOutcome {
    enum class Kind { Written, NotOpened, NothingSelected, Failed, Cancelled };
    Kind kind = Kind::Written;
    std::string error;
};

// What an export writes, run on a writer's worker: the workbook (false when
// it cannot be opened), and the text file that stands in for it then.
struct ExportWriters {
    std::function<bool(const std::string& path, const std::string& driver,
                       const WorkbookOptions& options, WriteControl* control)>
        workbook;
    std::function<TextTableResult(const QString& path, WriteControl* control)> text;
    // Asked first, when given: false means the window selects no row, and
    // nothing is written.
    std::function<bool(WriteControl* control)> selectsAny;
};

// One export from the moment its samples are fixed: the progress window,
// the writers' workers and the boxes when they have ended. Lives on the main
// thread; deletes itself when the export has ended. A child of the window,
// so a window that goes takes it along (its workers have been ended by then).
class ExportRun : public QObject {
  public:
    ExportRun(WorkerThreads& workers, QWidget* window, ExportEnvironment environment,
              ExportWriters writers)
        : QObject(window),
          workers_(workers),
          window_(window),
          environment_(std::move(environment)),
          writers_(std::move(writers)) {}
    ~ExportRun() override {
        if (control_) {
            control_->cancel();
        }
        delete progress_.data();
    }

    void writeWorkbook(const std::string& path, const std::string& driver) {
        auto control = startWriting();
        workers_.start([&workers = workers_, run = QPointer<ExportRun>(this),
                        write = writers_.workbook, selectsAny = writers_.selectsAny, path, driver,
                        options = environment_.workbook, control] {
            WriteOutcome out;
            try {
                if (selectsAny && !selectsAny(control.get())) {
                    out.kind = WriteOutcome::Kind::NothingSelected;
                } else {
                    const bool opened = write(path, driver, options, control.get());
                    out.kind = opened ? WriteOutcome::Kind::Written : WriteOutcome::Kind::NotOpened;
                }
            } catch (const WriteCancelled&) {
                out.kind = WriteOutcome::Kind::Cancelled;
            } catch (const DriverError& e) {
                out.kind = WriteOutcome::Kind::Failed;
                out.error = DriverErrorText(e);
            } catch (const std::exception& e) {
                out.kind = WriteOutcome::Kind::Failed;
                out.error = e.what();
            }
            workers.postToMain([run, out] {
                if (run) {
                    run->workbookEnded(out);
                }
            });
        });
    }

  private:
    // Shows the progress window and makes the control of one writer.
    std::shared_ptr<WriteControl> startWriting() {
        auto control = std::make_shared<WriteControl>();
        control->stopAlso = [&workers = workers_] { return workers.closing(); };
        control->progress = [&workers = workers_, run = QPointer<ExportRun>(this)](int percent) {
            workers.postToMain([run, percent] {
                if (run && run->progress_) {
                    run->progress_->setValue(percent);
                }
            });
        };
        control_ = control;
        auto* dialog = new QProgressDialog(QStringLiteral("Сохранение данных..."),
                                           QStringLiteral("Отмена"), 0, 100, window_);
        dialog->setObjectName(QStringLiteral("exportProgress"));
        dialog->setWindowTitle(kAppTitle);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setMinimumDuration(0);
        // The writer's end closes the window, not the value 100.
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setValue(0);
        connect(dialog, &QProgressDialog::canceled, this, [control] { control->cancel(); });
        dialog->show();
        progress_ = dialog;
        return control;
    }

    void writingEnded() {
        control_.reset();
        delete progress_.data();
    }

    void workbookEnded(const WriteOutcome& out) {
        writingEnded();
        switch (out.kind) {
            case WriteOutcome::Kind::Written:
            case WriteOutcome::Kind::Cancelled:
                break;
            case WriteOutcome::Kind::NothingSelected:
                reportNothingSelected();
                break;
            case WriteOutcome::Kind::Failed:
                prompts().message(QString::fromStdString(out.error), kAppTitle, PromptIcon::Error);
                break;
            case WriteOutcome::Kind::NotOpened:
                prompts().message(QStringLiteral("Данные не могут быть сохранены в xls-формате"),
                                  QStringLiteral("Error"), PromptIcon::Error);
                prompts().message(QStringLiteral("Выберите текстовый формат данных"),
                                  QStringLiteral("Error"), PromptIcon::None);
                if (writeText()) {
                    return;
                }
                break;
        }
        finish();
    }

    // False when the save dialog was cancelled.
    bool writeText() {
        const QString path = askTextFileName();
        if (path.isEmpty()) {
            return false;
        }
        auto control = startWriting();
        workers_.start([&workers = workers_, run = QPointer<ExportRun>(this), write = writers_.text,
                        path, control] {
            const TextTableResult result = write(path, control.get());
            workers.postToMain([run, path, result] {
                if (run) {
                    run->writingEnded();
                    reportTextTable(path, result);
                    run->finish();
                }
            });
        });
        return true;
    }

    void finish() {
        if (environment_.finished) {
            environment_.finished();
        }
        deleteLater();
    }

    WorkerThreads& workers_;
    QWidget* window_;
    ExportEnvironment environment_;
    ExportWriters writers_;
    std::shared_ptr<WriteControl> control_;
    QPointer<QProgressDialog> progress_;
};

// What one kind of export writes once its window and step are known: the
// workbook's path and the writers. Nothing when there is nothing to write,
// after saying so.
struct ExportPlan {
    QString path;
    ExportWriters writers;
};
using PlanExport = std::function<std::optional<ExportPlan>(
    const ExportRequest& request, const COleDateTime& now, const SampleWindow& window)>;

// The part of an export on the main thread, up to the start of the writing.
// True when the writing has started (and will tell `finished` itself).
bool startExport(const PlanExport& plan, WorkerThreads& workers, QWidget* window,
                 const ExportEnvironment& env) {
    const std::string driver =
        FindExcelDriver(env.driverList ? env.driverList() : installedDrivers());
    const std::optional<ExportRequest> request =
        env.askWindow ? env.askWindow() : runIntervalDialog();
    if (!request) {
        return false;
    }
    const COleDateTime now = env.now ? env.now() : COleDateTime::currentTime();
    SampleWindow sampleWindow;
    sampleWindow.step = request->interval < 1 ? 1 : request->interval;
    sampleWindow.start =
        windowBoundary(request->startDate, request->startHour, request->startMinute);
    sampleWindow.end = windowBoundary(request->endDate, request->endHour, request->endMinute);

    std::optional<ExportPlan> planned = plan(*request, now, sampleWindow);
    if (!planned) {
        return false;
    }
    auto* run = new ExportRun(workers, window, env, std::move(planned->writers));
    // The workbook library opens files with the C library, which on Windows
    // takes names in the ANSI code page: UTF-8 by vorn.exe's manifest, the
    // system's own (1251 on a Russian one) before Windows 10 1903.
    run->writeWorkbook(QFile::encodeName(planned->path).toStdString(), driver);
    return true;
}

// The one export job: a failure of the export, here or in a writer, ends it
// with its own text in an error box, as a failed command does.
void runExport(const PlanExport& plan, WorkerThreads& workers, QWidget* window,
               const ExportEnvironment& environment) {
    try {
        if (startExport(plan, workers, window, environment)) {
            return;
        }
    } catch (const std::exception& e) {
        prompts().message(QString::fromUtf8(e.what()), kAppTitle, PromptIcon::Error);
    }
    if (environment.finished) {
        environment.finished();
    }
}

// The selected device's recording, its samples counted once, now: samples
// the polling adds while the rows are written or a later dialog is open are
// not part of this export.
std::optional<ExportPlan> planDevice(const MeasurementHistory& history,
                                     const ExportRequest& request, const COleDateTime& now,
                                     const SampleWindow& sampleWindow) {
    ExportPlan plan;
    plan.path = exportFileName(request.folder, history.serialNumber, history.model, now);
    auto snapshot = std::make_shared<const HistorySnapshot>(history);
    if (snapshot->size() == 0) {
        prompts().message(QStringLiteral("Нет данных для сохранения!"), QStringLiteral("Tolmex"),
                          PromptIcon::Warning);
        return std::nullopt;
    }
    const ExportSelection selection = selectionIn(*snapshot, sampleWindow);
    if (countSelected(*snapshot, selection) == 0) {
        reportNothingSelected();
        return std::nullopt;
    }
    plan.writers.workbook = [snapshot, selection](
                                const std::string& path, const std::string& driver,
                                const WorkbookOptions& options, WriteControl* control) {
        return WriteSpreadsheet(path, driver, *snapshot, selection, ExportFileTexts(), options,
                                control);
    };
    plan.writers.text = [snapshot, selection](const QString& path, WriteControl* control) {
        return WriteTextTable(path, *snapshot, selection, ExportFileTexts(), control);
    };
    return plan;
}

// Every device: the writers load one recording after the other.
ExportPlan planAllDevices(std::shared_ptr<const std::vector<DeviceToExport>> devices,
                          const ExportRequest& request, const COleDateTime& now,
                          const SampleWindow& sampleWindow) {
    ExportPlan plan;
    plan.path = allDevicesFileName(request.folder, now);
    plan.writers.workbook = [devices, sampleWindow](
                                const std::string& path, const std::string& driver,
                                const WorkbookOptions& options, WriteControl* control) {
        return WriteAllDevicesWorkbook(path, driver, *devices, sampleWindow, ExportFileTexts(),
                                       options, control);
    };
    plan.writers.text = [devices, sampleWindow](const QString& path, WriteControl* control) {
        return WriteAllDevicesText(path, *devices, sampleWindow, ExportFileTexts(), control);
    };
    // The recordings are read on the writer's worker, so that is where an
    // empty window shows.
    plan.writers.selectsAny = [devices, sampleWindow](WriteControl* control) {
        return anyDeviceSelects(*devices, sampleWindow, control);
    };
    return plan;
}

void refuseWithoutData(const ExportEnvironment& environment) {
    prompts().message(QStringLiteral("Нет данных для сохранения"), kAppTitle, PromptIcon::Warning);
    if (environment.finished) {
        environment.finished();
    }
}

}  // namespace

QString exportFileName(const QString& folder, uint16_t serialNumber, uint16_t model,
                       const COleDateTime& when) {
    return folder + QDir::separator() +
           QStringLiteral("Датчик_N%1_Mod%2_").arg(serialNumber).arg(model) +
           QString::fromStdString(when.Format("%d_%m_%Y %H_%M_%S")) + QStringLiteral(".xlsx");
}

QString allDevicesFileName(const QString& folder, const COleDateTime& when) {
    return folder + QDir::separator() + QStringLiteral("Датчики_все_") +
           QString::fromStdString(when.Format("%d_%m_%Y %H_%M_%S")) + QStringLiteral(".xlsx");
}

void ExportHistory(const MeasurementHistory& history, WorkerThreads& workers, QWidget* window,
                   const ExportEnvironment& environment) {
    runExport(
        [&history](const ExportRequest& request, const COleDateTime& now,
                   const SampleWindow& sampleWindow) {
            return planDevice(history, request, now, sampleWindow);
        },
        workers, window, environment);
}

void dataSaveCommand(bool portOpen, bool deviceSelected, const MeasurementHistory& history,
                     WorkerThreads& workers, QWidget* window,
                     const ExportEnvironment& environment) {
    if (!portOpen || !deviceSelected) {
        refuseWithoutData(environment);
        return;
    }
    ExportHistory(history, workers, window, environment);
}

void exportAllDevices(std::vector<DeviceToExport> devices, WorkerThreads& workers, QWidget* window,
                      const ExportEnvironment& environment) {
    if (devices.empty()) {
        refuseWithoutData(environment);
        return;
    }
    auto shared = std::make_shared<const std::vector<DeviceToExport>>(std::move(devices));
    runExport(
        [shared](const ExportRequest& request, const COleDateTime& now,
                 const SampleWindow& sampleWindow) -> std::optional<ExportPlan> {
            return planAllDevices(shared, request, now, sampleWindow);
        },
        workers, window, environment);
}
