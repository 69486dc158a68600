// Program entry.
#include "app/MainWindow.h"
#include "app/ProgramIdentity.h"
#include "platform/Guard.h"
#include "platform/SignalWatch.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {
// QUILLMAW_GRAB=<file.png> saves a picture of the window after
// QUILLMAW_GRAB_AFTER_MS (default 8000) and, with QUILLMAW_GRAB_QUIT=1, quits.
void ArmWindowGrab(MainWindow* window) {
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
// --help and --version answer before QApplication exists: it needs a display,
// which a terminal over SSH may not have. -1: the window is wanted.
int AnswerWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("quillmaw %s\n", QUILLMAW_FILE_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("Usage: quillmaw [--help | --version]\n"
                  "Copies the memory of a Meade Autostar-family handbox into dump files,\n"
                  "in a window. quillmaw-dump does the same from a terminal.\n"
                  "  -h, --help     this text\n"
                  "  -V, --version  the program's version\n");
      return 0;
    }
  }
  return -1;
}
} // namespace

int main(int argc, char** argv) {
  if (const int code = AnswerWithoutWindow(argc, argv); code >= 0) return code;
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  ApplyProgramIdentity();
  InstallWindowPrompting();
  MainWindow window;
  // A closed terminal, a logout or a shutdown closes the window as a user would,
  // without the questions, so a run under way still leaves the handbox safe.
  SignalWatch watch([&window](int, int) { window.CloseBySignal(); });
  window.show();
  ArmWindowGrab(&window);
  const int code = app.exec();
  return watch.First() ? SignalWatch::ExitCodeFor(watch.First()) : code;
}
