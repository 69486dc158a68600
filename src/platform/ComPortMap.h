#pragma once
// COM numbers 1..255 on Linux.
//   /dev/ttyS0-31 -> COM1-32, /dev/ttyUSB0-31 -> COM33-64, /dev/ttyACM0-31 -> COM65-96,
//   counted only when udev reports a real serial port behind the node.
//   A folder of symbolic links COM1..COM255 adds entries or overrides them
//   ($QUILLMAW_PORTS_DIR, else <config>/Quillmaw/ports). A dangling link is an absent port.
//   QUILLMAW_NO_SYSTEM_PORTS=1 leaves only the links (the tests use it).
#include <QList>
#include <QString>
#include <QStringList>

QString PortsFolder();
// The device behind COMn (link target resolved), or empty when there is none.
QString ComDevicePath(int n);
// Every COM number that maps to a device node that exists now, ascending.
QList<int> MappedComNumbers();
// True when COMn comes from the ports folder rather than from the system map.
bool IsLinkedPort(int n);

enum class ProbeResult {
  Present,      // a terminal device, opened for exclusive read and write
  InUse,        // held open by this or another program (lock or TIOCEXCL)
  NoPermission, // the device exists but we may not open it (dialout group)
  NotSerial,    // something else than a terminal: a file, a FIFO, /dev/null
  Absent        // anything else: no device, gone, I/O error
};
ProbeResult ProbeDevice(const QString& devicePath);

// Folders whose UUCP lock files ("LCK.." + device name) count: only the
// system's, since a lock anyone may write elsewhere would let any user block a
// port for everyone.
QStringList SystemLockFolders();
// The folders ProbeDevice reads; SystemLockFolders() unless a test points them
// at a folder of its own.
QStringList LockFolders();
void SetLockFolders(const QStringList& folders);

// What ProbePort makes of a port that another holder has: a lost-port check
// asks whether the device is there at all; a menu, whether it can be taken.
enum class InUsePolicy { CountsAsPresent, CountsAsAbsent };
// n = 0: absent.
bool ProbePort(int n, InUsePolicy inUse = InUsePolicy::CountsAsPresent);
