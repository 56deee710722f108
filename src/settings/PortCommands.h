#pragma once

class PortView;
class Session;

// "Порт" > "Открыть": drops the port in use, asks for a port and its line
// settings, and opens it.
void OpenPortCommand(Session& session, PortView& view);

// "Порт" > "Закрыть": empties the connection list, stops the worker, gives up
// the current device and closes the port.
void ClosePortCommand(Session& session, PortView& view);
