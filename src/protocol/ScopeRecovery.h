#pragma once
// Time-out recovery and the close checks.
#include "serial/LinkEvents.h"

class ScopePort;

void RecoverScope(ScopePort& port);
bool CanClosePort(ScopePort& port);

// The link's events with the recovery behind them: a time-out runs RecoverScope,
// a lost port HandleLostPort, and the handbox that went is forgotten. What the
// program does for a search and for a rate change is added by its own events.
class RecoveryEvents : public LinkEventHandler {
public:
  void ReplyTimedOut(ScopePort& port) override;
  void PortLost(ScopePort& port) override;
  void HandboxLost(ScopePort& port) override;
};
