#include "SimHost.h"

#include "PtyTermios.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

TSimHost::TSimHost(const QString& path, int baud) {
  FFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0) return;
  termios t{};
  tcgetattr(FFd, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(FFd, TCSANOW, &t);
  SetBaud(baud);
}

TSimHost::~TSimHost() {
  if (FFd >= 0) ::close(FFd);
}

bool TSimHost::SetBaud(int baud) {
  return FFd >= 0 && SetPtyLineSpeed(FFd, baud);
}

void TSimHost::Send(const QByteArray& bytes) {
  int done = 0;
  while (FFd >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(FFd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0)
      done += int(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      return;
  }
}

QByteArray TSimHost::ReadWhile(int ms, const std::function<bool(const QByteArray&)>& more) {
  QByteArray got;
  QElapsedTimer t;
  t.start();
  while (FFd >= 0 && more(got)) {
    const qint64 left = ms - t.elapsed();
    if (left <= 0) break;
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL) && !(p.revents & POLLIN)) break;
    char buf[4096];
    const ssize_t n = ::read(FFd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, int(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return got;
}

QByteArray TSimHost::Read(int count, int ms) {
  return ReadWhile(ms, [count](const QByteArray& got) { return got.size() < count; });
}

QByteArray TSimHost::ReadUntil(char terminator, int ms) {
  return ReadWhile(ms, [terminator](const QByteArray& got) { return !got.endsWith(terminator); });
}

QByteArray TSimHost::Collect(int ms) {
  return ReadWhile(ms, [](const QByteArray&) { return true; });
}

HandboxSim& SimTest::StartSim(SimConfig config) {
  FHost.reset();
  const QString dir = config.PortsDir.isEmpty() ? FDir.path() : config.PortsDir;
  EXPECT_TRUE(StartHandbox(FSim, config, dir));
  FHost = std::make_unique<TSimHost>(FSim->LinkPath(), config.Baud);
  EXPECT_TRUE(FHost->IsOpen());
  return *FSim;
}
