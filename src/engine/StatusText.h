#pragma once
// The status line's text: which port, at which rate, and what was found on it.
#include <QString>

class ScopePort;

// checked: a search has looked for a handbox on the port.
QString BuildStatusText(ScopePort& port, bool checked);
// The same for a given model code.
QString BuildStatusText(ScopePort& port, bool checked, int model);

// The text with the device beside each "COMn" that maps to one now:
// "COM3 (/dev/ttyUSB0)", so that a user knows which device another program opens.
QString WithDevicePaths(const QString& text);
