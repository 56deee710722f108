#pragma once

#include <chrono>

#include "link/SerialPort.h"

class DeviceList;
class PortView;
class QString;
class Session;

// Shows a failure of OpenSerialPort (portOpenFailureText()) in a box
// captioned "Error" with the error icon.
void reportPortOpenFailure(const std::string& text);
// The text of a port that did not open: the failure, then the port and why.
QString portOpenFailureText(const SerialPortError& failure, const QString& portName);

// Opens the stored port with the stored line settings at start-up: on
// success the session holds the port and the form shows it open. Every
// failure ends quietly, leaving the session without a port; only
// OpenSerialPort's own box may show.
// A port named on the command line (--port) is opened too on a first start,
// with the default line settings unless stored ones are its own. The lines
// stored for the port are listed again, and so polled.
void OpenStoredPort(Session& session, PortView& view);

// The connection list of a port: its lines with their addresses and rates,
// stored beside the other settings under the port's name.
void storeDeviceLines(const QString& portName, const DeviceList& list);
// Appends the lines stored for `portName` to `list`.
void restoreDeviceLines(const QString& portName, DeviceList& list);

// How long the quick search waits for a reply to begin beyond the probe's
// wire time: the stored value (0..5000 ms), 50 ms when none is stored or it
// is out of range.
std::chrono::milliseconds storedAnswerAllowance();

// Stores `baudRate` as the line's rate (its position in the rate table), as
// the settings dialog would; false for a rate outside the table or a store
// that cannot be written.
bool storeLineRate(uint32_t baudRate);
