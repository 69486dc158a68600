/*
 * Drains Qt's pending events once, user input included, without waiting.
 */
#include "util/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>

void PumpOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}
