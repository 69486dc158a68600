/*
 * Keeps a link's waits and makes or removes the two timers its transactions end by, with handle 0
 * standing for no timer.
 */
#include "serial/ScopePort.h"

void ScopePort::SetTimings(const LinkTimings& timings) {
  m_timings = timings;
}

void CreateTimerPair(ScopePort& port) {
  port.TimeoutTrigger = port.AddTimer();
  port.FullWaitTrigger = port.AddTimer();
}

void DropTimerPair(ScopePort& port) {
  if (port.TimeoutTrigger != 0) port.DropTrigger(port.TimeoutTrigger);
  if (port.FullWaitTrigger != 0) port.DropTrigger(port.FullWaitTrigger);
  port.TimeoutTrigger = 0;
  port.FullWaitTrigger = 0;
}
