/*
 * Drives the simulated handbox from the other end of its port: raw, non-blocking bytes go out and
 * replies are gathered against a deadline. The read calls share one poll loop and differ only in
 * the condition that ends it, so on a timeout they return whatever arrived. A failed open leaves a
 * negative descriptor, on which sending and reading do nothing. The fixture starts the simulator
 * first, since the host needs its link path.
 */
#include "SimHost.h"

#include "PtyTermios.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The address goes out high byte first and its top byte is dropped: 0x012345 with count 16 becomes
// 52 01 23 45 10 in hex.
QByteArray BlockRequest(uint32_t addr, uint8_t count) {
  QByteArray r("R");
  r.append(char(addr >> 16)).append(char(addr >> 8)).append(char(addr)).append(char(count));
  return r;
}

SimConfig Model(const char* key, bool download) {
  SimConfig c;
  c.Model = key;
  c.StartInDownloadMode = download;
  return c;
}

SimHost::SimHost(const QString& path, int baud) {
  m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return;
  termios t{};
  tcgetattr(m_fd, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(m_fd, TCSANOW, &t);
  SetBaud(baud);
}

SimHost::~SimHost() {
  if (m_fd >= 0) ::close(m_fd);
}

bool SimHost::SetBaud(int baud) {
  return m_fd >= 0 && SetPtyLineSpeed(m_fd, baud);
}

void SimHost::Send(const QByteArray& bytes) {
  int done = 0;
  while (m_fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0)
      done += int(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      return;
  }
}

QByteArray SimHost::ReadWhile(int ms, const std::function<bool(const QByteArray&)>& more) {
  QByteArray got;
  QElapsedTimer t;
  t.start();
  while (m_fd >= 0 && more(got)) {
    const qint64 left = ms - t.elapsed();
    if (left <= 0) break;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    // A hangup ends the loop only when no input is pending, so bytes sent before the other end
    // closed are still collected.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL) && !(p.revents & POLLIN)) break;
    char buf[4096];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, int(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return got;
}

// A single read may take in more than is still wanted, so the result can be longer than count.
QByteArray SimHost::Read(int count, int ms) {
  return ReadWhile(ms, [count](const QByteArray& got) { return got.size() < count; });
}

QByteArray SimHost::ReadUntil(char terminator, int ms) {
  return ReadWhile(ms, [terminator](const QByteArray& got) { return !got.endsWith(terminator); });
}

QByteArray SimHost::Collect(int ms) {
  return ReadWhile(ms, [](const QByteArray&) { return true; });
}

HandboxSim& SimTest::StartSim(SimConfig config) {
  // Closes the old host before its simulator is replaced.
  m_host.reset();
  const QString dir = config.PortsDir.isEmpty() ? m_dir.path() : config.PortsDir;
  EXPECT_TRUE(StartHandbox(m_sim, config, dir));
  m_host = std::make_unique<SimHost>(m_sim->LinkPath(), config.Baud);
  EXPECT_TRUE(m_host->IsOpen());
  return *m_sim;
}
