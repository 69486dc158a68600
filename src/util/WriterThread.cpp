#include "util/WriterThread.h"

WriterThread::~WriterThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void WriterThread::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
  }
  m_wake.notify_one();
}

void WriterThread::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_idle.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

bool WriterThread::Busy() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_jobs.empty() || m_running;
}

void WriterThread::Loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
    // Jobs still queued at the end run all the same: they finish what was begun.
    if (m_jobs.empty()) return;
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_running = true;
    lock.unlock();
    job();
    // What the job held (a log's entries, say) is freed here, not by the caller.
    job = nullptr;
    lock.lock();
    m_running = false;
    if (m_jobs.empty()) m_idle.notify_all();
  }
}
