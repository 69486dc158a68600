// The desktop notice of a finished dump: sent over a session bus, silent without one.
#include "TestSupport.h"

#include "app/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

namespace {
// Restores one environment variable when it goes.
class EnvKept {
public:
  // The name is kept as a pointer, so pass a literal. m_was is needed because qgetenv gives an
  // empty value both for an unset variable and for an empty one.
  explicit EnvKept(const char* name)
      : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name)) {}
  ~EnvKept() {
    if (m_was)
      qputenv(m_name, m_value);
    else
      qunsetenv(m_name);
  }

private:
  const char* m_name;
  bool m_was;
  QByteArray m_value;
};

// The notification service as a desktop offers it, taking down what it is told.
class NoticeService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  QStringList Seen;
public slots:
  // The parameter types make up the D-Bus signature that a call is matched by, so the unused ones
  // must stay.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    (void)replaces;
    (void)actions;
    (void)timeout;
    // One line per notice, fields parted by "|"; a missing desktop-entry hint leaves the last
    // field empty.
    Seen << app + "|" + icon + "|" + summary + "|" + body + "|" +
                hints.value("desktop-entry").toString();
    return 1;
  }
};
} // namespace

TEST(DesktopNotice, WithoutASessionBusNothingIsSentAndNothingWaits) {
  // Both variables matter: without an address, the D-Bus library can still find a bus through the
  // runtime folder.
  EnvKept address("DBUS_SESSION_BUS_ADDRESS"), runtime("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", "/nonexistent");
  QElapsedTimer took;
  took.start();
  EXPECT_FALSE(NotifyDesktop("Dump complete", "text"));
  EXPECT_LT(took.elapsed(), 1000);
}

TEST(DesktopNotice, ASessionBusWithTheServiceGetsTheNotice) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  QProcess bus;
  // With --nofork the daemon stays this process's child, so terminate() reaches it;
  // --print-address writes the address it listens on to its output, read below.
  bus.start(daemon, {"--session", "--nofork", "--print-address"});
  ASSERT_TRUE(bus.waitForReadyRead(5000));
  const QByteArray address = bus.readLine().trimmed();
  ASSERT_FALSE(address.isEmpty());
  {
    // The block ends before the bus does: the variable is put back, and the connection object and
    // the service are gone, before the connection is closed by name.
    EnvKept kept("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromLatin1(address), "svc");
    ASSERT_TRUE(service.isConnected());
    NoticeService notices;
    // The object is registered before the name, so whoever finds the service by name also finds
    // the object there.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &notices,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    EXPECT_TRUE(NotifyDesktop("Dump complete", "line 1\nline 2"));
    // The service lives on this thread, so the call may reach its slot only once events are
    // pumped; a true result above does not yet mean it was seen.
    EXPECT_TRUE(PumpUntil([&] { return !notices.Seen.isEmpty(); }, 5000));
    EXPECT_EQ(notices.Seen, QStringList{"Quillmaw|quillmaw|Dump complete|line 1\nline 2|quillmaw"});
    service.unregisterService("org.freedesktop.Notifications");
  }
  QDBusConnection::disconnectFromBus("svc");
  bus.terminate();
  bus.waitForFinished(5000);
}

#include "DesktopNoticeTest.moc"
