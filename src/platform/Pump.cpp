#include "platform/Pump.h"

#include "platform/ApdComPort.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

// Each pass first takes in what the serial ports hold, so bytes that arrived
// while the thread slept are delivered by this very pass, as they would be by
// a port with a reader thread of its own.
void PumpOnce() {
  TApdComPort::PollAll();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void PumpWait() {
  TApdComPort::PollAll();
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SleepMs(int ms) {
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}
