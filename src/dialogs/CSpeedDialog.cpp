/*
 * Lets the user pick a baud rate from a fixed list and reports it as a position in that list. The
 * list is filled from Rates(), so a row, `rateIndex` and the argument of BaudCodeForIndex() all
 * count the same way. accept() settles the result; until then it is -1.
 */
#include "dialogs/CSpeedDialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogUnits.h"
#include "link/BaudRates.h"
#include "link/Transactions.h"

const std::array<uint32_t, 10>& CSpeedDialog::Rates() {
    return kBaudRates;
}

uint8_t CSpeedDialog::BaudCodeForIndex(int rateIndex) {
    // The range check lets a caller pass `rateIndex` on unchecked: -1, for no selection, yields 0.
    if (rateIndex < 0 || rateIndex >= static_cast<int>(Rates().size())) {
        return 0;
    }
    return BaudCodeFor(Rates()[static_cast<size_t>(rateIndex)]);
}

CSpeedDialog::CSpeedDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Скорость передачи");
    setModal(true);
    setFixedSize(fromDialogUnits(0, 0, 173, 92).size());
    createControls();
    // Adding the first item to an empty combo box selects it, so the selection has to be cleared
    // after the list is filled.
    rateList->setCurrentIndex(-1);
    rateList->setFocus();
}

void CSpeedDialog::createControls() {
    auto* group = new QGroupBox("Датчик", this);
    group->setGeometry(fromDialogUnits(7, 16, 159, 42));
    auto* caption = new QLabel("Скорость передачи:", this);
    caption->setGeometry(fromDialogUnits(14, 36, 70, 8));

    rateList = new QComboBox(this);
    rateList->setObjectName("c1011");
    rateList->setEditable(true);
    // Typed text is never taken: only a selected entry counts.
    rateList->setInsertPolicy(QComboBox::NoInsert);
    for (uint32_t rate : Rates()) {
        rateList->addItem(QString::number(rate));
    }
    const QRect place = fromDialogUnits(95, 34, 62, 12);
    // The height comes from the style's size hint; the template's 12 units are not used for it.
    rateList->setGeometry(place.x(), place.y(), place.width(), rateList->sizeHint().height());

    std::tie(okButton, cancelButton) =
        MakeOkCancelButtons(this, QRect(25, 68, 50, 14), QRect(93, 69, 50, 14));
}

void CSpeedDialog::accept() {
    const int index = rateList->currentIndex();
    // An entry edited by typing is no longer the selected entry.
    const bool selected = index >= 0 && rateList->currentText() == rateList->itemText(index);
    // OK without a selected entry still closes the dialog as accepted, so callers must check for
    // -1.
    rateIndex = selected ? index : -1;
    QDialog::accept();
}
