#pragma once
// Calls from a worker to the thread of the window. The window's thread never
// waits for a worker: a worker posts, or waits for an answer the window gives
// from one of its slots.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <future>
#include <memory>

// True on the thread that runs the application's event loop (or without one).
bool OnGuiThread();

// Runs fn on context's thread later, in the order of posting; dropped when
// context is gone by then.
void PostTo(QObject* context, std::function<void()> fn);

// Runs fn on the application's thread and returns once it has run; on that
// thread already, it runs at once. fn must not wait for a user.
void RunOnGui(const std::function<void()>& fn);

// Hands ask a callback on the application's thread and waits until that
// callback is called there (from a dialog's finished signal, say) with the answer.
// On that thread already, ask must answer before it returns.
template <typename T> T AwaitGuiAnswer(std::function<void(std::function<void(T)> answer)> ask) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  auto given = std::make_shared<bool>(false);
  auto reply = [promise, given](T value) {
    if (*given) return;
    *given = true;
    promise->set_value(value);
  };
  if (OnGuiThread()) {
    ask(reply);
  } else {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ask, reply] { ask(reply); }, Qt::QueuedConnection);
  }
  return answer.get();
}
