/*
 * Asks for a time window and for what to do with its report. The window comes in and goes out as
 * UTC seconds, while the editors show local time. Save and Print only emit signals and leave the
 * dialog open, so a receiver can still read fromUtc() and toUtc() and hold the controls with
 * setBusy(). Close rejects the dialog.
 */
#include "devices/ReportDialog.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The QDateTime made from `utc` is in local time, and toSecsSinceEpoch() turns it back. The parent
// owns the editor.
QDateTimeEdit* timeEdit(int64_t utc, QWidget* parent) {
    auto* edit = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(utc), parent);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    edit->setCalendarPopup(true);
    return edit;
}

}  // namespace

ReportDialog::ReportDialog(int64_t fromUtc, int64_t toUtc, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Протокол наладки"));
    from_ = timeEdit(fromUtc, this);
    from_->setObjectName(QStringLiteral("reportFrom"));
    to_ = timeEdit(toUtc, this);
    to_->setObjectName(QStringLiteral("reportTo"));
    save_ = new QPushButton(QStringLiteral("Сохранить…"), this);
    print_ = new QPushButton(QStringLiteral("Печать…"), this);
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    // Enter saves unless another button has the focus.
    save_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("С"), from_);
    form->addRow(QStringLiteral("По"), to_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    buttons->addWidget(print_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, &ReportDialog::saveAsked);
    connect(print_, &QPushButton::clicked, this, &ReportDialog::printAsked);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

int64_t ReportDialog::fromUtc() const {
    return from_->dateTime().toSecsSinceEpoch();
}

int64_t ReportDialog::toUtc() const {
    return to_->dateTime().toSecsSinceEpoch();
}

void ReportDialog::setBusy(bool busy) {
    // The casts give the list one element type, which the loop needs to deduce it.
    for (QWidget* w :
         {static_cast<QWidget*>(from_), static_cast<QWidget*>(to_), static_cast<QWidget*>(save_),
          static_cast<QWidget*>(print_), static_cast<QWidget*>(close_)}) {
        w->setEnabled(!busy);
    }
}
