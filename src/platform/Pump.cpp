#include "platform/Pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <vector>

namespace {
std::vector<TPoller>& Pollers() {
  static std::vector<TPoller> pollers;
  return pollers;
}

void RunPollers() {
  for (TPoller poller : Pollers())
    poller();
}
} // namespace

void RegisterPoller(TPoller poller) {
  std::vector<TPoller>& pollers = Pollers();
  if (poller && std::find(pollers.begin(), pollers.end(), poller) == pollers.end())
    pollers.push_back(poller);
}

// Each pass first takes in what the serial ports hold, so bytes that arrived
// while the thread slept are delivered by this very pass, as they would be by
// a port with a reader thread of its own.
void PumpOnce() {
  RunPollers();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
// Each thread has its own event queue, and so its own counts of our events in it.
thread_local unsigned long g_PortEvents = 0; // delivered so far
thread_local long g_PortEventsQueued = 0;    // posted, not yet delivered
} // namespace

void NotePortEventPosted() {
  ++g_PortEventsQueued;
}
void NotePortEventDelivered() {
  --g_PortEventsQueued;
  ++g_PortEvents;
}

// Blocks only when no serial event was pending. Qt's own dispatcher (without
// glib) hands out the pending events and then goes on to wait for a new one in
// the same call, so a reply that those events completed would leave the wait
// loop blocked with nothing more to come. Pending events are therefore handed
// out first, and the caller looks at its condition again if any were ours or
// if ours are still queued.
void PumpWait() {
  RunPollers();
  const unsigned long before = g_PortEvents;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (g_PortEvents != before || g_PortEventsQueued > 0) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SleepMs(int ms) {
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}
