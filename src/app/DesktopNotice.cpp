#include "app/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
constexpr int kServerDecidesTimeout = -1;

// Without an address libdbus would try to start a bus of its own.
bool SessionBusKnown() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}
} // namespace

bool NotifyDesktop(const QString& summary, const QString& body) {
  if (!SessionBusKnown()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  if (!bus.interface()->isServiceRegistered(kService).value()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // The desktop entry lets the notice carry the program's name and icon.
  const QVariantMap hints{{"desktop-entry", QString("quillmaw")}};
  call << QString("Quillmaw") << 0u << QString("quillmaw") << summary << body << QStringList()
       << hints << kServerDecidesTimeout;
  return bus.send(call);
}
