#pragma once
// Line speeds through termios2, which carries any integer rate (BOTHER), so
// rates such as 14400 or 28800 that have no Bxxx constant still reach the driver.

// The output speed the tty behind fd is set to, or -1 when fd is no tty.
int GetLineSpeed(int fd);
// Sets input and output speed to baud exactly; false when the driver refuses.
bool SetLineSpeed(int fd, int baud);
