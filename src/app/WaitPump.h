#pragma once
// Keeps the window painted and its buttons live while its port waits. The
// port's waits block in the kernel and run no event loop, so while the
// window's port work still runs on the GUI thread, a timer descriptor that
// those waits watch gives the loop a pass every few milliseconds.
#include <chrono>

class TScopePort;

class TWaitPump {
public:
  static constexpr std::chrono::milliseconds kPeriod{15};
  explicit TWaitPump(TScopePort& port);
  ~TWaitPump();
  TWaitPump(const TWaitPump&) = delete;
  TWaitPump& operator=(const TWaitPump&) = delete;

private:
  TScopePort& FPort;
  int FTimerFd = -1;
};
