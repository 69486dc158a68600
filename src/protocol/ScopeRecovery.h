#pragma once
// Time-out recovery and the close checks.
#include "serial/LinkEvents.h"

class TScopePort;

void RecoverScope(TScopePort& port);
bool CanClosePort(TScopePort& port);

// The link's events with the recovery behind them: a time-out runs RecoverScope,
// a lost port HandleLostPort, and the handbox that went is forgotten. What the
// program does for a search and for a rate change is added by its own events.
class TRecoveryEvents : public TLinkEvents {
public:
  void ReplyTimedOut(TScopePort& port) override;
  void PortLost(TScopePort& port) override;
  void HandboxLost(TScopePort& port) override;
};
