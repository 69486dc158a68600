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
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

void PlatformTest::SetUp() {
  // Objects an earlier test closed go now, not in the middle of this one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  m_ports = std::make_unique<QTemporaryDir>();
  m_app = std::make_unique<QTemporaryDir>();
  m_locks = std::make_unique<QTemporaryDir>();
  m_savedLockFolders = LockFolders();
  SetLockFolders({m_locks->path()});
  qputenv("QUILLMAW_PORTS_DIR", m_ports->path().toLocal8Bit());
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  Errors.clear();
  SetErrorReporter([this](const QString& m) { Errors << m; });
  // The process-wide switches of the port layer; the connection state comes with each fresh port.
  ForgetPermissionDenial();
  qunsetenv("QUILLMAW_NO_DEVICE_ENUM");
}

void PlatformTest::TearDown() {
  SetErrorReporter({});
  SetLockFolders(m_savedLockFolders);
}

QString PlatformTest::PortsDir() const {
  return m_ports->path();
}
QString PlatformTest::AppDir() const {
  return m_app->path();
}
QString PlatformTest::LockDir() const {
  return m_locks->path();
}
QString PlatformTest::ProgramPath() const {
  return m_app->path() + "/quillmaw";
}

FileSizeLimit::FileSizeLimit(long maxBytes) {
  m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  m_oldSoft = limit.rlim_cur;
  limit.rlim_cur = rlim_t(maxBytes);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = rlim_t(m_oldSoft);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, m_oldHandler);
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& pred, int ms) {
  // The thread waits in its event loop, as the program's own loop does, never
  // in a sleep: its timers and queued calls run the moment they are due. The
  // tick wakes it to look at a condition that another thread changes.
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(1);
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return pred();
}

void DriveFor(ApdComPort& port, int ms) {
  DriveUntil(
      port, [] { return false; }, ms);
}

bool DriveUntil(ApdComPort& port, const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < ms)
    port.WaitForEvent(std::chrono::milliseconds(ms - t.elapsed()));
  return pred();
}
