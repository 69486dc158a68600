/*
 * Reads and sets a tty's line speed as a plain number through the kernel's termios2 requests.
 */
#include "PtyTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

int PtyLineSpeed(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  return static_cast<int>(t.c_ospeed);
}

bool SetPtyLineSpeed(int fd, int baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // BOTHER makes the kernel take the numeric speed fields instead of a coded rate.
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ospeed = static_cast<unsigned>(baud);
  t.c_ispeed = static_cast<unsigned>(baud);
  return ioctl(fd, TCSETS2, &t) == 0;
}
