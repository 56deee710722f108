#pragma once

#include <chrono>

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

// How long the quick search waits for a reply to begin beyond the probe's
// wire time: the stored value (0..5000 ms), 50 ms when none is stored or it
// is out of range.
std::chrono::milliseconds StoredAnswerAllowance();

// Stores `baudRate` as the line's rate (its position in the rate table), as
// the settings dialog would; false for a rate outside the table or a store
// that cannot be written.
bool StoreLineRate(uint32_t baudRate);
