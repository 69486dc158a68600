#include "engine/PortWorker.h"

#include "platform/Guard.h"

#include <QMetaObject>

TPortWorker::TPortWorker(QObject* parent) : QObject(parent), FContext(new QObject) {
  FThread.setObjectName("port worker");
  FContext->moveToThread(&FThread);
  FThread.start();
}

TPortWorker::~TPortWorker() {
  FThread.quit();
  FThread.wait();
  // Its thread has ended, so it may go from here.
  FContext.reset();
}

void TPortWorker::Start(std::function<void()> job,
                        std::function<void(const QString& failure)> done) {
  ++FJobs;
  QMetaObject::invokeMethod(
      FContext.get(),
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
              --FJobs;
              RunGuarded([&] { done(failure); });
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}
