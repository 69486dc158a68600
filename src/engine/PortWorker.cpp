#include "engine/PortWorker.h"

#include "platform/Guard.h"
#include "serial/SerialTrans.h"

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

void TPortWorker::Start(TScopePort& port, std::function<void()> job,
                        std::function<void(const QString& failure)> done) {
  FBusy = true;
  QThread* home = thread();
  port.moveToThread(&FThread);
  QMetaObject::invokeMethod(
      FContext.get(),
      [this, &port, home, job = std::move(job), done = std::move(done)] {
        QString failure;
        try {
          job();
        } catch (...) {
          failure = CurrentErrorMessage();
        }
        // Only the thread that has the port can give it away.
        port.moveToThread(home);
        QMetaObject::invokeMethod(
            this,
            [this, done, failure] {
              FBusy = false;
              RunGuarded([&] { done(failure); });
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}
