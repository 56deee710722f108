/*
 * Builds a small modal dialog around one edit field and, in accept(), copies the field's text to
 * addressText before closing. The text is not judged here: an empty field or letters close the
 * dialog just as well, so the caller has to check what it reads.
 */
#include "dialogs/CDevDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogUnits.h"

CDevDialog::CDevDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Добавить устройство");
    setModal(true);
    setFixedSize(fromDialogUnits(0, 0, 127, 66).size());

    auto* caption = new QLabel("Номер устройства:", this);
    caption->setGeometry(fromDialogUnits(8, 23, 65, 8));

    addressEdit = new QLineEdit(this);
    addressEdit->setObjectName("c1008");
    addressEdit->setGeometry(fromDialogUnits(75, 21, 32, 14));

    std::tie(okButton, cancelButton) =
        MakeOkCancelButtons(this, QRect(10, 44, 50, 14), QRect(67, 44, 50, 14));

    addressEdit->setFocus();
}

void CDevDialog::accept() {
    // Whole, so that 1234 is refused rather than taken for 123.
    addressText = addressEdit->text();
    // Comes last, since it emits accepted(), and a slot on that signal may already read
    // addressText.
    QDialog::accept();
}
