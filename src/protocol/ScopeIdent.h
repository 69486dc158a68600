#pragma once
// Handbox identification.
#include <QString>

class TScopePort;

void ValidateMount(TScopePort& port);
QString GetFirmwareDate(TScopePort& port);
QString GetFirmwareTime(TScopePort& port);
QString ReadURValue(TScopePort& port, int a, int b, int c);
// The mount number for an Autostar II model from a ":uR01,9,1#" reply.
int MountParamFromReply(int model, const QString& reply);
// The model code for the trimmed ":GVP#" and ":GVN#" replies; an "Au..." product
// with a version it cannot place gives unknownAutostar.
int ModelFromProduct(const QString& product, const QString& version, int unknownAutostar = 0);
