/*
 * Makes a report on the current device for a chosen period, saved as a file or printed. The
 * dialog's two signals lead to save() and print(), which both take a snapshot of the device and
 * the trail's key with request(), then let gather() read the journals and lay the live values over
 * them. Reading the journals and writing the file run on a thread of their own while a local event
 * loop keeps the window alive. The state may change under such a loop, so the later steps work
 * from the snapshot and not from the session.
 */
#include "devices/DeviceReport.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <functional>

#include "devices/ReportDialog.h"
#include "devices/SelectedDeviceModel.h"
#include "dialogs/Prompts.h"
#include "keeping/HistoryRecorder.h"
#include "recording/DeviceJournals.h"
#include "recording/LocalTime.h"
#include "recording/MeasurementHistory.h"
#include "report/ReportDocument.h"
#include "report/ReportFiles.h"
#include "report/ReportPainter.h"
#include "session/Session.h"

namespace {

const QString kCaption = QStringLiteral("Датчик Ворн");

// Runs `work` on a thread of its own while the window's events go on.
void runAside(const std::function<void()>& work) {
    QEventLoop loop;
    QThread* thread = QThread::create(work);
    // The loop belongs to the calling thread, so the quit arrives as a queued event. Even if
    // `work` ends before exec() is entered, it is not lost.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // The finished signal comes shortly before the thread has really ended, and deleting a QThread
    // that still runs aborts the program.
    thread->wait();
    delete thread;
}

// What was read of the device live is newer than what its trail tells.
void overlay(ReportContent& content, const ReportDevice& device, const ReportLine& line) {
    ReportDevice& d = content.device;
    d.model = device.model ? device.model : d.model;
    d.serial = device.serial ? device.serial : d.serial;
    d.lower = device.lower ? device.lower : d.lower;
    d.upper = device.upper ? device.upper : d.upper;
    d.baud = device.baud ? device.baud : d.baud;
    d.address = device.address;
    if (!device.identification.empty()) {
        d.identification = device.identification;
    }
    content.line = line;
}

}  // namespace

void DeviceReport::open(QWidget* dialogParent) {
    if (!session_.current()) {
        prompts().message(QStringLiteral("Выберите датчик в списке."), kCaption,
                          PromptIcon::Warning);
        return;
    }
    // Without a key there is no trail to read, so the user is told before the dialog opens.
    if (recorder_ == nullptr || recorder_->journals() == nullptr || !recorder_->shownKey()) {
        prompts().message(
            QStringLiteral("Журнал датчика не ведётся: протокол составить не из чего."), kCaption,
            PromptIcon::Warning);
        return;
    }
    // The recording shown is the device's own: its span is the window offered.
    int64_t from = utcNow() - 3600;
    int64_t to = utcNow();
    if (history_.size() > 0) {
        from = history_.utcSeconds(history_.indexInTimeOrder(0));
        // Up to now: what was done to the device since its last sample too.
        to = std::max(history_.utcSeconds(history_.newestIndex()), utcNow());
    }
    ReportDialog dialog(from, to, dialogParent);
    // The handlers hold the dialog by reference, which stays valid because the dialog is their
    // sender and they can run only while it exists.
    connect(&dialog, &ReportDialog::saveAsked, this, [this, &dialog] { save(dialog); });
    connect(&dialog, &ReportDialog::printAsked, this, [this, &dialog] { print(dialog); });
    dialog.exec();
}

std::optional<DeviceReport::Request> DeviceReport::request(const ReportDialog& dialog) const {
    // Checked again although open() did so, because events go on while the dialog is open and the
    // device or its journal may be gone by now.
    if (!session_.current() || recorder_ == nullptr || recorder_->journals() == nullptr ||
        !recorder_->shownKey()) {
        return std::nullopt;
    }
    Request r;
    r.source.folder = recorder_->journals()->folder();
    r.source.key = *recorder_->shownKey();
    r.source.fromUtc = dialog.fromUtc();
    r.source.toUtc = dialog.toUtc();
    const PolledDevice device = *session_.current();
    const DeviceIdentity& identity = model_.identity();
    r.device.address = device.address;
    r.device.model = identity.knownModel();
    r.device.serial = identity.knownSerial();
    // A limit of 0xFFFF is not passed on, so overlay() keeps what the trail says.
    if (identity.lowerLimit && *identity.lowerLimit != 0xFFFF) {
        r.device.lower = identity.lowerLimit;
    }
    if (identity.upperLimit && *identity.upperLimit != 0xFFFF) {
        r.device.upper = identity.upperLimit;
    }
    const DeviceList& list = session_.deviceList();
    for (size_t i = 0; i < list.size(); ++i) {
        // The whole device is compared, not just its address, as the same address may be listed at
        // two rates.
        if (list.device(i) == device) {
            r.device.identification = list.lineText(i).trimmed().toStdString();
            break;
        }
    }
    // The device's own rate overrides the port's: with the port at 9600 and a device at 19200 the
    // report says 19200. With rate 0 the port's value stands.
    LineSettings line = session_.portLine();
    if (device.rate != 0) {
        line.baudRate = device.rate;
    }
    r.device.baud = line.baudRate;
    if (session_.port()) {
        r.line.port = session_.port()->name();
        r.line.settings = reportLineSettings(line);
    }
    return r;
}

std::optional<ReportContent> DeviceReport::gather(ReportDialog& dialog, const Request& request) {
    // A period whose start equals its end is let through.
    if (dialog.toUtc() < dialog.fromUtc()) {
        prompts().message(QStringLiteral("Начало периода позже его конца."), kCaption,
                          PromptIcon::Warning);
        return std::nullopt;
    }
    dialog.setBusy(true);
    GatheredReport gathered;
    // The dialog is marked busy for as long as its events go on during the reading.
    runAside([&] { gathered = gatherReport(request.source); });
    dialog.setBusy(false);
    switch (gathered.status) {
        case ReportGathering::Gathered:
            break;
        case ReportGathering::NoSamples:
            prompts().message(
                QStringLiteral("За выбранный период нет данных датчика. Протокол не составлен."),
                kCaption, PromptIcon::Warning);
            return std::nullopt;
        case ReportGathering::NoTrail:
            prompts().message(QStringLiteral("Не удалось прочитать журнал событий датчика:\n%1")
                                  .arg(QString::fromStdString(gathered.failure.what)),
                              kCaption, PromptIcon::Error);
            return std::nullopt;
    }
    ReportContent content = std::move(gathered.content);
    overlay(content, request.device, request.line);
    // Stamped last, on content that already holds the live values.
    stampReportIssue(content, "vorn");
    return content;
}

void DeviceReport::save(ReportDialog& dialog) {
    // Taken before the file dialog opens, so the report is about the device that was current when
    // saving was asked for.
    const std::optional<Request> asked = request(dialog);
    if (!asked) {
        return;
    }
    // The suggested name falls back to the address when no serial number is known, as in "Протокол
    // адрес 5.pdf".
    const QString serial = asked->device.serial
                               ? QString::number(*asked->device.serial)
                               : QStringLiteral("адрес %1").arg(asked->device.address);
    QString path =
        prompts().saveFileName(QStringLiteral("Сохранить протокол наладки"),
                               QDir::home().filePath(QStringLiteral("Протокол %1.pdf").arg(serial)),
                               QStringLiteral("Документ PDF (*.pdf);;Книга Excel (*.xlsx)"));
    if (path.isEmpty()) {
        return;
    }
    // A name without either ending becomes a PDF.
    if (reportFormatOf(path.toStdString()) == ReportFormat::Unknown) {
        path += QStringLiteral(".pdf");
    }
    // The journals are read only after a file has been chosen, so cancelling costs no wait.
    const std::optional<ReportContent> content = gather(dialog, *asked);
    if (!content) {
        return;
    }
    ReportWriteResult written;
    dialog.setBusy(true);
    runAside([&] { written = writeReportFile(*content, path.toStdString()); });
    dialog.setBusy(false);
    if (!written.written) {
        prompts().message(
            QStringLiteral("Не удалось записать протокол в файл\n%1\n(%2)")
                .arg(QDir::toNativeSeparators(path), QString::fromStdString(written.error)),
            kCaption, PromptIcon::Error);
        return;
    }
    prompts().message(
        QStringLiteral("Протокол записан в файл\n%1").arg(QDir::toNativeSeparators(path)), kCaption,
        PromptIcon::Information);
}

void DeviceReport::print(ReportDialog& dialog) {
    const std::optional<Request> asked = request(dialog);
    if (!asked) {
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("Протокол наладки"));
    QPrintDialog printDialog(&printer, &dialog);
    printDialog.setWindowTitle(QStringLiteral("Печать протокола наладки"));
    if (printDialog.exec() != QDialog::Accepted) {
        return;
    }
    // Gathered after the print dialog is accepted. The painting that follows runs on the calling
    // thread, unlike the writing of a file.
    const std::optional<ReportContent> content = gather(dialog, *asked);
    if (!content) {
        return;
    }
    if (!paintReport(printer, *content)) {
        prompts().message(QStringLiteral("Не удалось напечатать протокол."), kCaption,
                          PromptIcon::Error);
    }
}
