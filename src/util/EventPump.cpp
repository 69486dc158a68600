#include "util/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

void PumpOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SleepMs(int ms) {
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}
