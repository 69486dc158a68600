#pragma once
// One thread of its own for file work that the caller must not wait for.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs the jobs handed to it one at a time, in the order they came, on a thread
// that starts with the first job. Post never waits for a job; Wait waits for all
// posted so far, and the destructor too. A job must catch its own errors.
class WriterThread {
public:
  WriterThread() = default;
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  void Post(std::function<void()> job);
  void Wait();
  // True while a posted job has not finished.
  bool Busy() const;

private:
  void Loop();

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_jobs;
  bool m_running = false; // a job is out of the queue and not yet finished
  bool m_stop = false;
  std::thread m_thread;
};
