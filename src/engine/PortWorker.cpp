/*
 * Passes jobs as queued calls to an object living on a second thread, and each outcome back to
 * this object's thread the same way.
 */
#include "engine/PortWorker.h"

#include "platform/Guard.h"

#include <QMetaObject>

PortWorker::PortWorker(QObject* parent) : QObject(parent), m_context(new QObject) {
  m_thread.setObjectName("port worker");
  m_context->moveToThread(&m_thread);
  m_thread.start();
}

PortWorker::~PortWorker() {
  m_thread.quit();
  m_thread.wait();
  // Its thread has ended, so it may go from here.
  m_context.reset();
}

void PortWorker::Start(std::function<void()> job,
                       std::function<void(const QString& failure)> done) {
  ++m_jobs;
  QMetaObject::invokeMethod(
      m_context.get(),
      [this, job = std::move(job), done = std::move(done)] {
        QString failure;
        try {
          job();
        } catch (...) {
          failure = CurrentErrorMessage();
        }
        QMetaObject::invokeMethod(
            this,
            [this, done, failure] {
              // Counted down before done runs, so that done finds Busy() false after the last job.
              // Both happen on this object's thread, so the count needs no lock.
              --m_jobs;
              RunGuarded([&] { done(failure); });
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}
