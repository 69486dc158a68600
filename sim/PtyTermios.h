#pragma once
// Line speed of a tty through termios2, which also carries non-standard rates.
// Kept apart because <asm/termbits.h> clashes with <termios.h>.

// The output speed of the tty behind fd (for a pty master: the slave's settings),
// or -1 on error.
int PtyLineSpeed(int fd);
// Sets input and output speed of the tty behind fd to any rate; false on error.
bool SetPtyLineSpeed(int fd, int baud);
