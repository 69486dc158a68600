#include "util/GuiThread.h"

#include "platform/Guard.h"

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void PostTo(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(
      context, [fn = std::move(fn)] { RunGuarded(fn); }, Qt::QueuedConnection);
}

void RunOnGui(const std::function<void()>& fn) {
  if (OnGuiThread()) {
    fn();
    return;
  }
  // The worker waits; an error is carried back to it and raised there.
  QString failure;
  bool failed = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        try {
          fn();
        } catch (...) {
          failed = true;
          failure = CurrentErrorMessage();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failed) throw EHarvix(failure);
}
