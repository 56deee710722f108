#pragma once

#include "link/SerialPort.h"

class PortView;
class Session;

// Shows a failure of OpenSerialPort: its text (SerialPortError::fullText(),
// the reason on a line of its own) in a box captioned "Error" with the
// error icon.
void ReportPortOpenFailure(const std::string& text);

// Opens the stored port with the stored line settings at start-up: on
// success the session holds the port and the form shows it open. Every
// failure ends quietly, leaving the session without a port; only
// OpenSerialPort's own box may show.
void OpenStoredPort(Session& session, PortView& view);
