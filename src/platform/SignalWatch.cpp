#include "platform/SignalWatch.h"

#include "platform/Guard.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
// Signals are delivered to the process, so their pipe and the handlers they
// replaced are the process's too.
int g_Pipe[2] = {-1, -1};
struct sigaction g_Previous[3];

// Async-signal-safe: one byte into a non-blocking pipe, errno kept.
void OnSignal(int signo) {
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t n = write(g_Pipe[1], &byte, 1);
  errno = saved;
}
} // namespace

TSignalWatch::TSignalWatch(TSignalHandler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)) {
  if (g_Pipe[0] >= 0) throw EHarvix("A signal watch is already installed");
  if (pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw EHarvix(QString("Cannot watch signals: %1").arg(strerror(errno)));
  FNotifier = new QSocketNotifier(g_Pipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this,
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

TSignalWatch::~TSignalWatch() {
  for (int i = 0; i < 3; ++i)
    sigaction(kWatched[i], &g_Previous[i], nullptr);
  delete FNotifier;
  close(g_Pipe[0]);
  close(g_Pipe[1]);
  g_Pipe[0] = g_Pipe[1] = -1;
}

int TSignalWatch::ExitCodeFor(int signo) {
  return signo == SIGINT ? kExitInterrupted : kExitTerminated;
}

int TSignalWatch::Descriptor() const {
  return g_Pipe[0];
}

void TSignalWatch::Drain() {
  char bytes[16];
  ssize_t n;
  while ((n = read(g_Pipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      const int signo = static_cast<unsigned char>(bytes[i]);
      if (FFirst == 0) FFirst = signo;
      if (signo == SIGINT) ++FSigints;
      if (FHandler) FHandler(signo, FSigints);
    }
  }
}
