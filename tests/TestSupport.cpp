/*
 * Gives each test its own folders, lock folder and prompt recording, and offers a file size limit
 * and timed waits. SetUp changes process-wide state such as environment variables, lock folders,
 * hooks and the flash time; TearDown puts back the lock folders, the flash time and the hooks,
 * since the hooks point into the fixture.
 */
#include "TestSupport.h"

#include "platform/ApdComPort.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "util/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

void QuillmawTest::SetUp() {
  // Widgets an earlier test closed go now, not in the middle of this one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  FPorts = std::make_unique<QTemporaryDir>();
  FApp = std::make_unique<QTemporaryDir>();
  FLocks = std::make_unique<QTemporaryDir>();
  // Must be read before the next line replaces the list, as TearDown restores from it.
  FSavedLockFolders = LockFolders();
  SetLockFolders({FLocks->path()});
  qputenv("QUILLMAW_PORTS_DIR", FPorts->path().toLocal8Bit());
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  FlashMessageMs = 20;
  Dialogs.clear();
  Errors.clear();
  // Answer is looked up at each prompt, so a test may set or change it midway. Without one, a
  // question gets button 2 and the rest get 0.
  SetDialogObserver([this](const DialogEvent& e) {
    Dialogs << e.Kind + ": " + e.Text;
    if (Answer) return Answer(e.Kind, e.Text);
    if (e.Kind == "Ask") return 2;
    return 0;
  });
  SetErrorReporter([this](const QString& m) { Errors << m; });
  // The fake program keeps its files in its own folder, as a portable one does.
  QFile marker(FApp->filePath(kPortableMarkerName));
  EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  // The process-wide switches of the port layer; the connection state comes with each fresh port.
  ForgetPermissionDenial();
  qunsetenv("QUILLMAW_NO_DEVICE_ENUM");
  InitAppFolders(ProgramPath());
}

void QuillmawTest::TearDown() {
  SetDialogObserver({});
  SetErrorReporter(PlainMessage);
  FlashMessageMs = kFlashMessageMs;
  SetLockFolders(FSavedLockFolders);
}

QString QuillmawTest::PortsDir() const {
  return FPorts->path();
}
QString QuillmawTest::AppDir() const {
  return FApp->path();
}
QString QuillmawTest::LockDir() const {
  return FLocks->path();
}
QString QuillmawTest::ProgramPath() const {
  return FApp->path() + "/quillmaw";
}

TFileSizeLimit::TFileSizeLimit(long maxBytes) {
  FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  FOldSoft = limit.rlim_cur;
  // Only the soft limit is lowered: an unprivileged process may raise it again up to the hard
  // limit, which the destructor relies on.
  limit.rlim_cur = rlim_t(maxBytes);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TFileSizeLimit::~TFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = rlim_t(FOldSoft);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Restored last: with the low limit still in force, a write past it would raise the signal under
  // the old handler.
  std::signal(SIGXFSZ, FOldHandler);
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    // Handles events for at most about 10 ms a pass; the 1 ms sleep keeps the loop from spinning
    // when none are pending.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

bool PumpUntil(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  // Asked once more, so a condition met during the last pass still counts. With ms = 0 nothing is
  // pumped.
  return pred();
}

void DriveFor(TApdComPort& port, int ms) {
  DriveUntil(
      port, [] { return false; }, ms);
}

bool DriveUntil(TApdComPort& port, const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  // Each wait gets only the time left: with ms = 100 and 30 gone, it is 70.
  while (!pred() && t.elapsed() < ms)
    port.WaitForEvent(std::chrono::milliseconds(ms - t.elapsed()));
  return pred();
}
