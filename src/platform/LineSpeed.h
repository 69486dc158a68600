#pragma once
// Line speeds through termios2, which carries any integer rate (BOTHER), so
// rates such as 14400 or 28800 that have no Bxxx constant still reach the driver.

// The output speed the tty behind fd is set to, or -1 when fd is no tty.
int GetLineSpeed(int fd);
// Sets input and output speed to baud exactly; false when the driver refuses.
bool SetLineSpeed(int fd, int baud);
// Sets the tty's VMIN and VTIME. With VMIN and no VTIME, poll() reports the
// line readable only once that many bytes are in, so a reader waiting for a
// block wakes once, not per byte. With VTIME and no VMIN, a blocking read
// returns with the first bytes that come, or with none once that many tenths
// of a second have passed. Reads on a non-blocking descriptor still return
// whatever is there.
bool SetReadLimits(int fd, int minimum, int tenths);

// Whether a line that runs at actual bits per second serves a handbox at rate:
// within 2%, the error a UART tolerates over a frame.
bool RateWithinTolerance(double actual, int rate);

// Whether a port takes rate, found without touching the line: a UART (its
// TIOCGSERIAL baud_base > 0) takes a rate up to its baud_base when an integer
// divisor comes within tolerance of it; other drivers (USB adapters,
// pseudo-terminals, baudBase 0) take any rate termios2 carries.
bool PortAcceptsRate(int baudBase, int rate);
