#pragma once
// The status line's text: which port, at which rate, and what was found on it.
#include <QHash>
#include <QString>

class ScopePort;

// checked: a search has looked for a handbox on the port.
QString BuildStatusText(ScopePort& port, bool checked);
// The same for a given model code.
QString BuildStatusText(ScopePort& port, bool checked, int model);

// The device behind each COM number, as a port list found it.
using DevicePaths = QHash<int, QString>;

// The text with the device beside each "COMn" that maps to one:
// "COM3 (/dev/ttyUSB0)", so that a user knows which device another program opens.
// The devices are given, not looked up: a status line changes too often for
// the disk.
QString WithDevicePaths(const QString& text, const DevicePaths& devices);
