#pragma once
// A driver for modal dialogs: the tests' answer to a dialog that runs its own loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

// Calls fn with the first modal widget of type T that comes up within timeoutMs;
// after that, fails the test and closes whatever modal widget is up, so a
// missing dialog never hangs the run.
template <class T> void WhenModal(std::function<void(T*)> fn, int timeoutMs = 5000) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, fn, timeoutMs] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      fn(w);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      ADD_FAILURE() << "expected dialog " << T::staticMetaObject.className() << " did not appear";
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    }
  });
  timer->start();
}
