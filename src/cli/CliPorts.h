#pragma once
// The ports as the port menu offers them, for the command line.
#include <QList>
#include <QString>

struct CliPort {
  int Number = 0;
  QString Device;
  QString Description;
  QString State; // "free", "in use" or "no access"
};

// Every present serial port, ascending by COM number; absent ones are left out
// as the menu leaves them out.
QList<CliPort> ListCliPorts();
// The COM number of a --port argument: COMn, or a device path that a COM number
// maps to (links resolved). 0 when none does.
int ComNumberOfPortArg(const QString& arg);
