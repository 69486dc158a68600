#pragma once
// Why this user may not open a serial device, and what would let them.
#include <QString>
#include <QStringList>
#include <optional>

// What decides whether a user may open a device.
struct DeviceAccess {
  QString Device;            // "/dev/ttyS0"
  QString Owner;             // user name of the device's owner
  QString Group;             // its group's name
  unsigned Mode = 0;         // permission bits, 0600 and the like
  QString User;              // who runs the program
  QStringList UserGroups;    // the user's groups as the system lists them now
  QStringList SessionGroups; // the groups this process runs with (set at login)
};

// The advice that fits the device's owner, group and mode and the user's
// groups, naming the device; several lines joined with "\r".
QString AccessAdvice(const DeviceAccess& access);

// The facts for device from the disk and the user database; nothing when the
// device cannot be looked at.
std::optional<DeviceAccess> GatherDeviceAccess(const QString& device);

// What the program has met of refusals for lack of permission since it began.
struct PermissionDenialRecord {
  bool Seen = false; // a port existed but refused us
  QString Device;    // the device that last refused us (empty: none named)
};
PermissionDenialRecord PermissionDenial();
// A port turned out to exist but to refuse us; the window explains it once.
void NotePermissionDenied();
// The device that refused, for the advice that fits it.
void NotePermissionDeniedDevice(const QString& device);
// Back to nothing seen (tests, which play several runs in one process).
void ForgetPermissionDenial();
