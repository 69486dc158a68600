#include "platform/SignalWatch.h"

#include "platform/Guard.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
// Signals are delivered to the process, so their pipe and the handlers they
// replaced are the process's too; a port's wait on any thread reads the pipe.
std::atomic<int> g_PipeRead{-1};
std::atomic<int> g_PipeWrite{-1}; // lock-free, so the handler may read it
struct sigaction g_Previous[3];

// Async-signal-safe: one byte into a non-blocking pipe, errno kept.
void OnSignal(int signo) {
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t n = write(g_PipeWrite.load(), &byte, 1);
  errno = saved;
}
} // namespace

SignalWatch::SignalWatch(SignalHandler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
  if (g_PipeRead.load() >= 0) throw QuillmawError("A signal watch is already installed");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw QuillmawError(QString("Cannot watch signals: %1").arg(strerror(errno)));
  g_PipeRead = ends[0];
  g_PipeWrite = ends[1];
  m_notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this,
          [this] { RunGuarded([this] { Drain(); }); });
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART; // a read under way goes on; the loop or a wait sees the byte
  for (int i = 0; i < 3; ++i) {
    // A signal ignored from the start (nohup, a background job) stays ignored:
    // whoever started us asked for that.
    sigaction(kWatched[i], nullptr, &g_Previous[i]);
    if (g_Previous[i].sa_handler != SIG_IGN) sigaction(kWatched[i], &sa, nullptr);
  }
}

SignalWatch::~SignalWatch() {
  for (int i = 0; i < 3; ++i)
    sigaction(kWatched[i], &g_Previous[i], nullptr);
  delete m_notifier;
  close(g_PipeRead.exchange(-1));
  close(g_PipeWrite.exchange(-1));
}

int SignalWatch::ExitCodeFor(int signo) {
  return signo == SIGINT ? kExitInterrupted : kExitTerminated;
}

int SignalWatch::Descriptor() const {
  return g_PipeRead.load();
}

void SignalWatch::Drain() {
  // The window's loop and a port's wait on the worker both watch the pipe.
  const std::lock_guard<std::mutex> lock(m_drainMutex);
  char bytes[16];
  ssize_t n;
  while ((n = read(g_PipeRead.load(), bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      const int signo = static_cast<unsigned char>(bytes[i]);
      if (m_first == 0) m_first = signo;
      if (signo == SIGINT) ++m_sigints;
      if (m_handler) m_handler(signo, m_sigints);
    }
  }
}
