#include "util/GuiThread.h"

#include "platform/Guard.h"

#include <exception>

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
  // The worker waits; an error is carried back to it and raised there as it was.
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}
