#pragma once
// The least a host can do on the line: a bare termios loop that sends the dump's
// requests and reads each reply with blocking reads, logging nothing. The
// benchmark measures the program against it on the same simulator.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class MinimalClient {
public:
  // Waits in poll() up to a deadline, then reads, and looks at the line
  // (FIONREAD) before every request, as the program's lost-port check does.
  // Beside the blocking client it shows what a wait in poll() costs by itself.
  bool WaitInPoll = false;

  ~MinimalClient() { Close(); }

  bool Open(const QString& path, speed_t speed) {
    Fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) return false;
    // The settings belong to the line, which the program shares: put them back after.
    if (::tcgetattr(Fd, &Saved) != 0) return false;
    termios t = Saved;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    Raw = t;
    return SetMin(1);
  }

  void Close() {
    if (Fd < 0) return;
    ::tcsetattr(Fd, TCSANOW, &Saved);
    ::close(Fd);
    Fd = -1;
  }

  // Blocking reads return once this many bytes are there (or after a second of silence).
  bool SetMin(int bytes) {
    Raw.c_cc[VMIN] = cc_t(bytes);
    Raw.c_cc[VTIME] = kSilenceDeciseconds;
    return ::tcsetattr(Fd, TCSANOW, &Raw) == 0;
  }

  bool Send(const QByteArray& bytes) {
    int held = 0;
    if (WaitInPoll && ::ioctl(Fd, FIONREAD, &held) != 0) return false;
    return ::write(Fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  }

  // Reads n bytes, or fewer when the line falls silent.
  int ReadExactly(char* buf, int n) {
    int got = 0;
    while (got < n) {
      const ssize_t r = ::read(Fd, buf + got, size_t(n - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += int(r);
    }
    return got;
  }

  // Reads up to and including the terminator; false when the line falls silent first.
  bool ReadUntil(char terminator) {
    char buf[64];
    for (;;) {
      if (WaitInPoll) {
        pollfd p{Fd, POLLIN, 0};
        const timespec deadline{kPollDeadlineS, 0};
        if (::ppoll(&p, 1, &deadline, nullptr) <= 0) return false;
      }
      const ssize_t r = ::read(Fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (memchr(buf, terminator, size_t(r))) return true;
    }
  }

private:
  static constexpr cc_t kSilenceDeciseconds = 10;
  static constexpr time_t kPollDeadlineS = 5; // a peek reply's time-out
  int Fd = -1;
  termios Saved{};
  termios Raw{};
};
