#pragma once

class PortRecovery;
class PortView;
class Session;

// "Порт" > "Открыть": drops the port in use (and the looking for a lost
// one), asks for a port and its line settings, and opens it. A failure
// shows its text with the reason on a line of its own, twice: captioned
// "Error" with the error icon, then "Ошибка" without.
void OpenPortCommand(Session& session, PortView& view, PortRecovery& recovery);

// "Порт" > "Закрыть": empties the connection list, stops the worker, gives up
// the current device, ends the looking for a lost port and closes the port.
void ClosePortCommand(Session& session, PortView& view, PortRecovery& recovery);
