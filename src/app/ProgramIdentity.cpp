#include "app/ProgramIdentity.h"

#include <QGuiApplication>

void ApplyProgramIdentity() {
  // X11 takes the window class from the application name.
  QCoreApplication::setApplicationName(kDesktopEntryName);
  QGuiApplication::setApplicationDisplayName(kProgramDisplayName);
  QGuiApplication::setDesktopFileName(kDesktopEntryName);
}
