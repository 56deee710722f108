#pragma once

#include <QDialog>
#include <QString>

#include "recording/COleDateTime.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

// "Временные настройки": the time window, the step and the folder of an
// export. A new dialog for every export, so each starts from the defaults,
// except the folder: the one of the last accepted export, kept with the
// settings.
// The members hold the accepted values once DoModal() has returned.
class CSaveData : public QDialog {
    Q_OBJECT
  public:
    enum { IDOK = 1, IDCANCEL = 2 };
    // Control identifiers of the dialog's template.
    enum ControlId {
        IDC_START_HOUR = 1008,
        IDC_END_HOUR = 1009,
        IDC_START_DATE = 1022,
        IDC_INTERVAL = 1028,
        IDC_START_MINUTE = 1029,
        IDC_END_MINUTE = 1030,
        IDC_END_DATE = 1032,
        IDC_BROWSE = 1001,
    };

    CSaveData();
    ~CSaveData() override;

    // Runs the dialog; IDCANCEL when it was cancelled, IDOK when accepted.
    int DoModal();

    // The label's text for a folder: the folder between double quotes, cut to
    // its first nine characters and "..." when longer.
    static QString folderLabelText(const QString& folder);

    // The folder browser behind the "..." button.
    void OnBrowseFolder();

    // The edit, picker or button of a template identifier.
    QWidget* control(int id) const;
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    QString folder;
    QLabel* folderLabel = nullptr;
    int startHour = 0;
    int endHour = 0;
    int interval = 1;
    int startMinute = 0;
    int endMinute = 0;
    COleDateTime startDate;
    COleDateTime endDate;

  public slots:
    // OK: takes the controls' values into the members and stores the folder;
    // stays open, after the framework's prompt, when one of them is not
    // acceptable.
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showFolder();
    void exchangeToControls();
    bool exchangeFromControls();

    QLineEdit* startHourEdit_;
    QLineEdit* endHourEdit_;
    QLineEdit* intervalEdit_;
    QLineEdit* startMinuteEdit_;
    QLineEdit* endMinuteEdit_;
    QDateEdit* startDateEdit_;
    QDateEdit* endDateEdit_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* browse_;
    bool shown_ = false;
};
