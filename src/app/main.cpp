// Program entry.
#include "app/Dump.h"
#include "app/ProgramIdentity.h"
#include "platform/Guard.h"
#include "platform/SignalWatch.h"
#include "util/widgets/Dialogs.h"

#include <QApplication>
#include <QTimer>

namespace {
// QUILLMAW_GRAB=<file.png> saves a picture of the window after
// QUILLMAW_GRAB_AFTER_MS (default 8000) and, with QUILLMAW_GRAB_QUIT=1, quits.
void ArmWindowGrab(TFHarvix* window) {
  const QString path = qEnvironmentVariable("QUILLMAW_GRAB");
  if (path.isEmpty()) return;
  bool ok = false;
  int afterMs = qEnvironmentVariableIntValue("QUILLMAW_GRAB_AFTER_MS", &ok);
  if (!ok) afterMs = 8000;
  QTimer::singleShot(afterMs, window, [window, path] {
    RunGuarded([&] {
      window->grab().save(path);
      if (qEnvironmentVariableIntValue("QUILLMAW_GRAB_QUIT") == 1) QApplication::exit(0);
    });
  });
}
} // namespace

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  ApplyProgramIdentity();
  InstallWindowPrompting();
  TFHarvix window;
  // A closed terminal, a logout or a shutdown closes the window as a user would,
  // without the questions, so a run under way still leaves the handbox safe.
  TSignalWatch watch([&window](int, int) { window.CloseBySignal(); });
  window.show();
  ArmWindowGrab(&window);
  const int code = app.exec();
  return watch.First() ? TSignalWatch::ExitCodeFor(watch.First()) : code;
}
