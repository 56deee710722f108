#pragma once

#include <QObject>

#include <optional>
#include <string>

#include "report/ReportContent.h"

class HistoryRecorder;
class MeasurementHistory;
class QWidget;
class ReportDialog;
class SelectedDeviceModel;
class Session;

// "Датчик → Протокол наладки…": the selected device's commissioning report
// over a window of its recording, saved as a PDF or a workbook, or printed.
// The journal and the trail are read, and the file written, on a thread of
// their own; the window stays live meanwhile. Main thread.
class DeviceReport : public QObject {
    Q_OBJECT
  public:
    DeviceReport(Session& session, SelectedDeviceModel& model, HistoryRecorder* recorder,
                 MeasurementHistory& history)
        : session_(session), model_(model), recorder_(recorder), history_(history) {}

    // Shows the dialog, modal, until it is closed.
    void open(QWidget* dialogParent);

  private:
    // What is asked of the report, taken on the main thread.
    struct Request {
        ReportSource source;
        ReportDevice device;
        ReportLine line;
    };
    std::optional<Request> request(const ReportDialog& dialog) const;
    // The content gathered aside; nothing when there is none to print (and
    // it has been said why).
    std::optional<ReportContent> gather(ReportDialog& dialog, const Request& request);
    void save(ReportDialog& dialog);
    void print(ReportDialog& dialog);

    Session& session_;
    SelectedDeviceModel& model_;
    HistoryRecorder* recorder_;
    MeasurementHistory& history_;
};
