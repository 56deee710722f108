#pragma once

#include <QString>
#include <cstdint>

class CTolmexView;
class QListWidget;

// The connection list (1000) and the form's DeviceList change together, on
// the main thread only: a worker goes through WorkerThreads::callOnMain, so
// whoever looks up a line by position finds its address beside it.

// The selected line of the list; -1 when none is selected.
int selectedLine(const QListWidget& list);

// The first line, from the top, that begins with `prefix` regardless of
// letter case; -1 when there is none.
int findLineWithPrefix(const QListWidget& list, const QString& prefix);

// Appends a line and its address at the end of both lists. Selects nothing.
void appendDeviceLine(CTolmexView& view, const QString& line, uint8_t address);

// Removes line `row` and its address, leaving no line selected and raising
// no selection notice. A row outside the list is ignored.
void removeDeviceLine(CTolmexView& view, int row);

// Empties both lists without a selection notice.
void clearDeviceLines(CTolmexView& view);

// The address typed into the add-device dialog: the decimal number at the
// start of the text (leading white space skipped, an optional sign, digits up
// to the first non-digit; 0 without digits), reduced to its low 8 bits:
// "300" gives 44, "-1" 255, "ab" 0.
uint8_t parseDeviceAddress(const QString& text);
