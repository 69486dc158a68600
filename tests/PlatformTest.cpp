#include "PlatformTest.h"

#include "platform/ApdComPort.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

void PlatformTest::SetUp() {
  // Objects an earlier test closed go now, not in the middle of this one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  FPorts = std::make_unique<QTemporaryDir>();
  FApp = std::make_unique<QTemporaryDir>();
  FLocks = std::make_unique<QTemporaryDir>();
  FSavedLockFolders = LockFolders();
  SetLockFolders({FLocks->path()});
  qputenv("QUILLMAW_PORTS_DIR", FPorts->path().toLocal8Bit());
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  Errors.clear();
  SetErrorReporter([this](const QString& m) { Errors << m; });
  // The process-wide switches of the port layer; the connection state comes with each fresh port.
  ForgetPermissionDenial();
  qunsetenv("QUILLMAW_NO_DEVICE_ENUM");
}

void PlatformTest::TearDown() {
  SetErrorReporter({});
  SetLockFolders(FSavedLockFolders);
}

QString PlatformTest::PortsDir() const {
  return FPorts->path();
}
QString PlatformTest::AppDir() const {
  return FApp->path();
}
QString PlatformTest::LockDir() const {
  return FLocks->path();
}
QString PlatformTest::ProgramPath() const {
  return FApp->path() + "/quillmaw";
}

TFileSizeLimit::TFileSizeLimit(long maxBytes) {
  FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  FOldSoft = limit.rlim_cur;
  limit.rlim_cur = rlim_t(maxBytes);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TFileSizeLimit::~TFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = rlim_t(FOldSoft);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, FOldHandler);
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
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
  return pred();
}

void DriveFor(TApdComPort& port, int ms) {
  DriveUntil(
      port, [] { return false; }, ms);
}

bool DriveUntil(TApdComPort& port, const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < ms)
    port.WaitForEvent(std::chrono::milliseconds(ms - t.elapsed()));
  return pred();
}
