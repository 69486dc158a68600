#pragma once
// SIGINT, SIGTERM and SIGHUP as events. The signal handler only writes the
// signal's number into a pipe; a socket notifier on the other end hands it to
// the program, inside the guard, wherever the loop is being pumped, so the
// program decides what a signal means. A wait that does not pump the loop (a
// serial port's) watches Descriptor() and calls Drain() when it is readable.
#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>

class QSocketNotifier;

// signo is the signal; sigints counts the SIGINTs seen so far, this one included.
using SignalHandler = std::function<void(int signo, int sigints)>;

constexpr int kExitInterrupted = 130; // 128 + SIGINT
constexpr int kExitTerminated = 143;  // 128 + SIGTERM

// One watch at a time; destroying it restores the dispositions it found. A signal
// that was ignored when the watch began (nohup, a background job) stays ignored.
class SignalWatch : public QObject {
  Q_OBJECT
public:
  explicit SignalWatch(SignalHandler handler, QObject* parent = nullptr);
  ~SignalWatch() override;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The first signal seen, 0 while none came.
  int First() const { return m_first; }
  // The exit code a program stopped by that signal reports: 130 for SIGINT,
  // 143 for SIGTERM and for SIGHUP (its terminal is gone: it was terminated).
  static int ExitCodeFor(int signo);

  // The pipe's reading end: readable while a signal waits to be handled.
  int Descriptor() const;
  // Hands every signal waiting in the pipe to the handler, from any thread; one
  // thread drains at a time, so each signal is handed over once and in order.
  // Waits only for another drain under way; the handler must not drain.
  void Drain();

private:
  SignalHandler m_handler;
  QSocketNotifier* m_notifier = nullptr;
  std::mutex m_drainMutex; // held while the pipe is read and the handler runs
  std::atomic<int> m_first{0};
  int m_sigints = 0; // under m_drainMutex
};
