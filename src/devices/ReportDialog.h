#pragma once

#include <QDialog>

#include <cstdint>

class QDateTimeEdit;
class QPushButton;

// "Протокол наладки": the window of time the report covers, and what to do
// with it. The dialog only asks; DeviceReport does the work when it says.
class ReportDialog : public QDialog {
    Q_OBJECT
  public:
    // The window offered first, UTC seconds.
    ReportDialog(int64_t fromUtc, int64_t toUtc, QWidget* parent = nullptr);

    int64_t fromUtc() const;
    int64_t toUtc() const;
    // While a report is being made nothing else can be asked.
    void setBusy(bool busy);

    QPushButton* saveButton() const { return save_; }
    QPushButton* printButton() const { return print_; }

  signals:
    void saveAsked();
    void printAsked();

  private:
    QDateTimeEdit* from_;
    QDateTimeEdit* to_;
    QPushButton* save_;
    QPushButton* print_;
    QPushButton* close_;
};
