#pragma once

class PortRecovery;
class PortView;
class Session;

// "Порт" > "Открыть": asks for a port and its line settings; on OK drops the
// port in use (and the looking for a lost one) and opens the one chosen.
// Cancel leaves the open port open. A failure shows its text with the
// reason on a line of its own, twice: captioned "Error" with the error
// icon, then "Ошибка" without. False when the dialog was cancelled.
bool openPortCommand(Session& session, PortView& view, PortRecovery& recovery);

// "Порт" > "Закрыть": empties the connection list, gives up
// the current device, ends the looking for a lost port and closes the port.
void closePortCommand(Session& session, PortView& view, PortRecovery& recovery);
