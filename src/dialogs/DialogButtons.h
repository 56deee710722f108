#pragma once

#include <QRect>
#include <utility>

class QDialog;
class QPushButton;

// The "OK" / "Cancel" pair of a dialog template, placed by rectangles in
// dialog units: "OK" is control 1 (object name "c1"), the default button,
// and accepts; "Cancel" is control 2 ("c2") and rejects. Both go through
// the dialog's own accept() and reject(). Made in that order, which is the
// tab order. Returns {ok, cancel}.
std::pair<QPushButton*, QPushButton*> MakeOkCancelButtons(QDialog* dialog, const QRect& okUnits,
                                                          const QRect& cancelUnits);
