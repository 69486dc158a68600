#pragma once
// Finding the handbox for the command line: AutoDetect, or one named port.
#include <QString>
#include <functional>

class ScopePort;

// portArg is "auto", COMn or a device path; baud, when not 0, is the rate the
// search starts at. On success the port is open at the handbox's rate and the
// handbox identified; otherwise why says what was missing. cancelled is asked
// between ports, rates and queries; once true the search ends without a handbox.
bool FindHandbox(ScopePort& port, const QString& portArg, int baud, QString& why,
                 const std::function<bool()>& cancelled);
