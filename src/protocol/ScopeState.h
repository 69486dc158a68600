#pragma once
// The program's one picture of the connected handbox and the connection values.
#include <QString>
#include <cstdint>

struct TScopeVer {
  uint8_t ScopeModel = 0;
  QString FirmwareDate;
  QString FirmwareVersion;
  uint8_t PecFormat = 0;
  uint8_t List1Format = 0;
  int32_t FirmwareParam = 0;
  QString ProductName;
  double FirmwareDateValue = 0; // days since 30 Dec 1899; 0 = no date
  bool PeekOk = false;
  bool PokeOk = false;
  bool ExtPeekOk = false;
  bool ExtPokeOk = false;
  QString VersionNumber;
  QString FirmwareTime;
  int32_t MountParam = 0;
};

extern TScopeVer CurrentScope;
extern bool ScopeFound;
extern bool DetectBusy;
extern bool PortValid;
extern int32_t PortBaud;
extern int32_t MaxPortBaud;
extern bool InDownloadMode;
extern bool IsParked;
extern bool LittleEndian;
extern bool SkipAutoDetect;
extern bool SkipNextValidate;
extern QString AppFolder;
extern QString IniFileName;

// Model groups that other units test.
bool IsAutostar497Family(int model); // 3, 4, 5
bool IsAutostarIIFamily(int model);  // 7, 8, 9, 10, 24
QString ModelStatusName(int model);

void InitConnectionState(const QString& programPath);
// Every process-wide value of the connection back to its start value: the
// identity record, the flags above, the hooks the window installs and the
// port switches. AppFolder and IniFileName stay; they are not the connection's.
void ResetConnectionState();
void SetFormatSettings();
void ResetScopeVer(TScopeVer& record);

// Day/month/year text ("06/09/2002") to a date value; EConvertError when invalid.
double StrToDate(const QString& text);

class TScopePort;
QString BuildStatusText(TScopePort& port, bool checked);
