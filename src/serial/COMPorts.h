#pragma once
// Time-out recovery and the close checks.
class TScopePort;

void HandleLostPort(TScopePort& port);
void RecoverScope(TScopePort& port);
bool CanClosePort(TScopePort& port);
// Closes the port, deletes its temporary log file and frees the log lists.
// The port object itself belongs to its owner (the main window), which
// destroys it afterwards.
void ClosePort(TScopePort& port);
// Installs HandleLostPort and RecoverScope as the transaction continuations.
void InstallRecovery();
