#pragma once
// The lost-port handling and closing a port.
class TScopePort;

// Forgets the handbox of a port that has gone and starts a new search.
void HandleLostPort(TScopePort& port);
// Closes the port, deletes its temporary log file and frees the log lists.
// The port object itself belongs to its owner (the main window), which
// destroys it afterwards.
void ClosePort(TScopePort& port);
