#pragma once
// Handbox identification.
#include <QString>
#include <functional>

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

// What the loader's "T" (one type byte) and "V" (four version bytes) replies
// say about a handbox found in download mode. ScopeModel -1: the model stays.
struct TDownloadIdent {
  QString ProductName;
  int ScopeModel;
  bool LittleEndian;
};
TDownloadIdent IdentFromDownloadReplies(const QByteArray& type, const QByteArray& version);
