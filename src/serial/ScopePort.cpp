#include "serial/ScopePort.h"

void TScopePort::SetTimings(const TLinkTimings& timings) {
  FTimings = timings;
  SetTickMs(Ms(timings.Tick));
}

void CreateTimerPair(TScopePort& port) {
  port.TimeoutTrigger = port.AddTimer();
  port.FullWaitTrigger = port.AddTimer();
}

void DropTimerPair(TScopePort& port) {
  if (port.TimeoutTrigger != 0) port.DropTrigger(port.TimeoutTrigger);
  if (port.FullWaitTrigger != 0) port.DropTrigger(port.FullWaitTrigger);
  port.TimeoutTrigger = 0;
  port.FullWaitTrigger = 0;
}
