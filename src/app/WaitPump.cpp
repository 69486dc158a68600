#include "app/WaitPump.h"

#include "serial/SerialTrans.h"
#include "util/EventPump.h"
#include "util/GuiThread.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

TWaitPump::TWaitPump(TScopePort& port) : FPort(port) {
  FTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (FTimerFd < 0) return; // the window then waits unpainted, as it would anyway
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kPeriod).count();
  const timespec period{0, long(ns)};
  const itimerspec every{period, period};
  ::timerfd_settime(FTimerFd, 0, &every, nullptr);
  const int fd = FTimerFd;
  FPort.WatchDuringWaits(fd, [fd] {
    uint64_t expirations = 0;
    (void)!::read(fd, &expirations, sizeof expirations);
    // A worker's wait has no window to keep live, and its queue holds the next jobs.
    if (OnGuiThread()) PumpOnce();
  });
}

TWaitPump::~TWaitPump() {
  FPort.WatchDuringWaits(-1, nullptr);
  if (FTimerFd >= 0) ::close(FTimerFd);
}
