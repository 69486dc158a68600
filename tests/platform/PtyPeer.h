#pragma once
// The far end of a serial line for tests: a pseudo-terminal master whose slave
// is registered as COMn in the ports folder.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

class PtyPeer {
public:
  PtyPeer(const QString& portsDir, int comNumber) {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) return;
    char name[128] = {};
    if (::ptsname_r(Master, name, sizeof name) != 0) return;
    SlavePath = QString::fromLocal8Bit(name);
    LinkPath = portsDir + "/COM" + QString::number(comNumber);
    QFile::remove(LinkPath);
    QFile::link(SlavePath, LinkPath);
  }
  ~PtyPeer() {
    Join();
    Close();
    if (Slave >= 0) ::close(Slave);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool Ok() const { return Master >= 0 && !SlavePath.isEmpty(); }

  // A descriptor of the slave that this peer keeps open, for looking at or
  // changing the line's settings as another program would.
  int OpenSlave() {
    if (Slave < 0)
      Slave = ::open(SlavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return Slave;
  }

  // Blocking write of everything (the slave's input queue is small).
  bool Write(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(Master, bytes.constData() + done, size_t(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
  // Writes from a thread of its own, so that the test's event loop can read.
  void WriteInBackground(const QByteArray& bytes, int chunk = 0, int gapMs = 0) {
    Join();
    Writer = std::thread([this, bytes, chunk, gapMs] {
      if (chunk <= 0) {
        Write(bytes);
        return;
      }
      for (qsizetype i = 0; i < bytes.size(); i += chunk) {
        Write(bytes.mid(i, chunk));
        if (gapMs > 0) ::usleep(useconds_t(gapMs) * 1000);
      }
    });
  }
  // Like a handbox: waits for the program's command, then answers with bytes.
  void AnswerInBackground(const QByteArray& bytes, int chunk = 0) {
    Join();
    Writer = std::thread([this, bytes, chunk] {
      Command = Read(10000);
      for (qsizetype i = 0; i < bytes.size(); i += (chunk > 0 ? chunk : bytes.size()))
        Write(bytes.mid(i, chunk > 0 ? chunk : bytes.size()));
    });
  }
  QByteArray Command; // what AnswerInBackground received
  void Join() {
    if (Writer.joinable()) Writer.join();
  }
  // What the program has sent, waiting up to ms for the first byte.
  QByteArray Read(int ms) {
    QByteArray out;
    pollfd p{Master, POLLIN, 0};
    while (::poll(&p, 1, out.isEmpty() ? ms : 20) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(Master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }
  // Unplugs the line: the slave node disappears and the program's descriptor hangs up.
  void Close() {
    if (Master >= 0) ::close(Master);
    Master = -1;
  }

  int Master = -1;
  int Slave = -1; // only after OpenSlave
  QString SlavePath;
  QString LinkPath;

private:
  std::thread Writer;
};

// A line that sends one letter over and over, as fast as it can, whether
// anyone reads it or not.
class FloodLine {
public:
  FloodLine(const QString& portsDir, int com, char letter) : m_peer(portsDir, com) {
    if (!m_peer.Ok()) return;
    ::fcntl(m_peer.Master, F_SETFL, ::fcntl(m_peer.Master, F_GETFL) | O_NONBLOCK);
    m_writer = std::thread([this, letter] {
      const QByteArray chunk(4096, letter);
      char sink[4096];
      while (!m_stop) {
        pollfd p{m_peer.Master, POLLOUT, 0};
        const bool writable = ::poll(&p, 1, 10) > 0 && (p.revents & POLLOUT);
        // Without a reader (the program closed the port) the line waits a moment.
        if (!writable || ::write(m_peer.Master, chunk.constData(), size_t(chunk.size())) < 0)
          ::usleep(1000);
        // What the program sends is not listened to.
        while (::read(m_peer.Master, sink, sizeof sink) > 0) {
        }
      }
    });
  }
  ~FloodLine() {
    m_stop = true;
    if (m_writer.joinable()) m_writer.join();
  }
  bool Ok() const { return m_peer.Ok(); }

private:
  PtyPeer m_peer;
  std::atomic<bool> m_stop{false};
  std::thread m_writer;
};
