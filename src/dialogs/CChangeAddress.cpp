/*
 * Takes a new device address from one edit field and lets the dialog close only with a number from
 * 1 to 247. accept() parses the text with ParseByte(), puts the number into newAddress and checks
 * its range. Either failure goes through refuse(), after which the dialog stays open for another
 * try.
 */
#include "dialogs/CChangeAddress.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <tuple>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogUnits.h"
#include "dialogs/Prompts.h"

CChangeAddress::CChangeAddress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Адрес устройства");
    setModal(true);
    setFixedSize(fromDialogUnits(0, 0, 148, 92).size());
    // Has to come before the lines below, because addressEdit is null until it has run.
    createControls();
    // The edit shows the member as it is at the start.
    addressEdit->setText(QString::number(newAddress));
    addressEdit->setFocus();
}

void CChangeAddress::createControls() {
    auto* group = new QGroupBox("Изменить адрес", this);
    group->setGeometry(fromDialogUnits(14, 14, 119, 43));
    auto* caption = new QLabel("Новый адрес:", this);
    caption->setGeometry(fromDialogUnits(21, 35, 48, 8));

    addressEdit = new QLineEdit(this);
    addressEdit->setObjectName("c1008");
    addressEdit->setGeometry(fromDialogUnits(81, 33, 40, 14));

    std::tie(okButton, cancelButton) =
        MakeOkCancelButtons(this, QRect(16, 69, 50, 14), QRect(81, 69, 50, 14));
}

std::optional<uint8_t> CChangeAddress::ParseByte(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c.unicode() - '0');
        // Tested after each digit, so value is at most 255 before the next step and cannot wrap
        // however long the text is. 256 runs through 2, 25 and 256 and is refused at its last
        // digit, while 007 gives 7.
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<uint8_t>(value);
}

// Leaves the whole refused text selected, so that the next key typed replaces it.
void CChangeAddress::refuse(const QString& prompt) {
    prompts().message(prompt, "Датчик Ворн", PromptIcon::Warning);
    addressEdit->setFocus();
    addressEdit->selectAll();
}

void CChangeAddress::accept() {
    const std::optional<uint8_t> value = ParseByte(addressEdit->text());
    if (!value) {
        refuse("Enter an integer between 0 and 255.");
        return;
    }
    // ParseByte() lets 0 and 248..255 through, and the range check below refuses them. The member
    // already holds such a number by then, so newAddress counts only once the dialog has been
    // accepted.
    newAddress = *value;
    if (newAddress < kLowestAddress || newAddress > kHighestAddress) {
        refuse(QStringLiteral("Enter an integer between %1 and %2.")
                   .arg(kLowestAddress)
                   .arg(kHighestAddress));
        return;
    }
    QDialog::accept();
}
