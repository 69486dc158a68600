#pragma once
// One job at a time on a thread of its own: the dump run, a search, a command
// that talks to the handbox. The port belongs to no thread; while a job runs
// only the worker drives it, and the window's thread, which never waits for
// the handbox, stays free to paint and to listen.
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class PortWorker : public QObject {
  Q_OBJECT
public:
  explicit PortWorker(QObject* parent = nullptr);
  // Only once no job runs: a job may be waiting for the window's answer.
  ~PortWorker() override;

  // A job runs or waits for its turn (only on this object's thread).
  bool Busy() const { return m_jobs > 0; }
  // Runs job on the worker, then done on this object's thread with the
  // message of an error the job raised (empty: none).
  void Start(std::function<void()> job, std::function<void(const QString& failure)> done);

private:
  QThread m_thread;
  std::unique_ptr<QObject> m_context; // lives on the worker: the jobs are its calls
  int m_jobs = 0;                     // started, not yet done
};
