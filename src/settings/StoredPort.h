#pragma once

#include "link/SerialPort.h"

class CTolmexView;

// Shows a failure of OpenSerialPort: its text in a box captioned "Error"
// with the error icon.
void ReportPortOpenFailure(const std::string& text);

// Opens the stored port with the stored line settings at start-up: on
// success the form holds the port, its connection buttons are enabled and
// the status bar shows the settings. Every failure ends quietly, leaving the
// form without a port; only OpenSerialPort's own box may show.
void OpenStoredPort(CTolmexView& form);
