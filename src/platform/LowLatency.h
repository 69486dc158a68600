#pragma once
// USB serial adapters hold a short reply until their latency timer runs out:
// 16 ms on an FTDI chip, which nearly doubles a standard-peek transaction at
// 9600 baud. A program may ask the driver for low latency (ASYNC_LOW_LATENCY in
// the tty's serial settings); ftdi_sio answers with a 1 ms timer. The request
// is made when a port opens and undone when it closes; a driver that has no
// serial settings (a pty) or refuses them is left as it is, without a word.
#include <QString>
#include <optional>

enum class LatencyStep { Leave, Request };

struct LatencyDecision {
  LatencyStep Step = LatencyStep::Leave;
  int Flags = 0; // the serial flags to set with Request
};

// What to do on open, from the tty's driver name (as sysfs names it), the errno
// of reading its serial settings (0 = read) and the flags read.
LatencyDecision DecideLowLatency(const QString& driver, int readErrno, int flags);

// The driver behind a tty ("ftdi_sio", "ch341", "serial"), empty when sysfs
// does not name one (a pseudo-terminal). sysRoot is where sysfs is mounted.
QString TtyDriverName(int fd, const QString& sysRoot = QStringLiteral("/sys"));
// The adapter's latency timer in ms (the latency_timer attribute of ftdi_sio),
// empty where the driver has none.
std::optional<int> TtyLatencyTimerMs(int fd, const QString& sysRoot = QStringLiteral("/sys"));

// Asks for low latency when DecideLowLatency says so. Returns the flags to put
// back on close, or nothing when nothing was changed.
std::optional<int> RequestLowLatency(int fd);
// Puts the flags that RequestLowLatency changed back; quiet on a gone device.
void RestoreSerialFlags(int fd, int flags);
