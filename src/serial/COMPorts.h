#pragma once
// The lost-port handling and closing a port.
class ScopePort;

// Forgets the handbox of a port that has gone and starts a new search.
void HandleLostPort(ScopePort& port);
// Closes the port, deletes its temporary log file and frees the log lists.
// The port object itself belongs to its owner (the main window), which
// destroys it afterwards.
void ClosePort(ScopePort& port);
