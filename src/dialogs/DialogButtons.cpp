/*
 * Builds the OK and Cancel buttons shared by the dialogs, converting their template rectangles to
 * pixels and wiring them to the dialog, which owns them as their parent.
 */
#include "dialogs/DialogButtons.h"

#include <QDialog>
#include <QPushButton>

#include "dialogs/DialogUnits.h"

namespace {

QRect ToPixels(const QRect& units) {
    return fromDialogUnits(units.x(), units.y(), units.width(), units.height());
}

}  // namespace

std::pair<QPushButton*, QPushButton*> MakeOkCancelButtons(QDialog* dialog, const QRect& okUnits,
                                                          const QRect& cancelUnits) {
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("c1"));
    ok->setGeometry(ToPixels(okUnits));
    ok->setDefault(true);
    // The slot is virtual, so a click runs the derived dialog's accept(), with its checks, before
    // anything closes.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("c2"));
    cancel->setGeometry(ToPixels(cancelUnits));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {ok, cancel};
}
