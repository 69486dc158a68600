#pragma once
// SIGINT, SIGTERM and SIGHUP as events of the event loop. The signal handler only
// writes the signal's number into a pipe; a socket notifier on the other end hands
// it to the program, inside the guard, wherever the loop is being pumped (also
// inside a transaction's wait), so the program decides what a signal means.
#include <QObject>
#include <functional>

class QSocketNotifier;

// signo is the signal; sigints counts the SIGINTs seen so far, this one included.
using TSignalHandler = std::function<void(int signo, int sigints)>;

constexpr int kExitInterrupted = 130; // 128 + SIGINT
constexpr int kExitTerminated = 143;  // 128 + SIGTERM

// One watch at a time; destroying it restores the dispositions it found. A signal
// that was ignored when the watch began (nohup, a background job) stays ignored.
class TSignalWatch : public QObject {
  Q_OBJECT
public:
  explicit TSignalWatch(TSignalHandler handler, QObject* parent = nullptr);
  ~TSignalWatch() override;
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

  // The first signal seen, 0 while none came.
  int First() const { return FFirst; }
  // The exit code a program stopped by that signal reports: 130 for SIGINT,
  // 143 for SIGTERM and for SIGHUP (its terminal is gone: it was terminated).
  static int ExitCodeFor(int signo);

private:
  void Drain();

  TSignalHandler FHandler;
  QSocketNotifier* FNotifier = nullptr;
  int FFirst = 0;
  int FSigints = 0;
};
