#pragma once
// Time-out recovery and the close checks.
class TScopePort;

void RecoverScope(TScopePort& port);
bool CanClosePort(TScopePort& port);
// Installs HandleLostPort and RecoverScope as the transaction continuations.
void InstallRecovery();
