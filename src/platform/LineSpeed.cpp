/*
 * Changes tty settings by reading the whole termios2 block, altering a few fields and writing it
 * back, so other settings survive; the rate checks are pure arithmetic.
 */
#include "platform/LineSpeed.h"

// The kernel's termios2 lives in asm/termbits.h, which clashes with the C
// library's termios.h; this unit therefore includes neither termios.h nor
// sys/ioctl.h.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

int GetLineSpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  return int(tio.c_ospeed);
}

bool SetLineSpeed(int fd, int baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Both speed codes, output and input (shifted by IBSHIFT), are cleared first, since leftover
  // bits would mix with BOTHER.
  tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = speed_t(baud);
  tio.c_ospeed = speed_t(baud);
  if (ioctl(fd, TCSETS2, &tio) != 0) return false;
  // A driver may accept the call yet settle on another speed, so the result is read back.
  return GetLineSpeed(fd) == baud;
}

bool SetReadLimits(int fd, int minimum, int tenths) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // cc_t is one byte: both limits must lie in 0 to 255.
  tio.c_cc[VMIN] = cc_t(minimum);
  tio.c_cc[VTIME] = cc_t(tenths);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

bool RateWithinTolerance(double actual, int rate) {
  constexpr double kRateTolerance = 0.02;
  if (rate <= 0 || actual <= 0) return false;
  const double error = (actual - rate) / rate;
  return (error < 0 ? -error : error) <= kRateTolerance;
}

bool PortAcceptsRate(int baudBase, int rate) {
  if (baudBase <= 0) return true;
  if (rate <= 0 || rate > baudBase) return false;
  // Nearest divisor: base 115200 at 56000 gives 2, hence 57600, about 2.9% off and refused.
  const int divisor = int(double(baudBase) / rate + 0.5);
  return RateWithinTolerance(double(baudBase) / (divisor > 0 ? divisor : 1), rate);
}
