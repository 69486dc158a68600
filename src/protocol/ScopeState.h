#pragma once
// The program's one picture of the connected handbox and the connection values.
#include "protocol/Models.h"
#include "util/AppPaths.h"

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
// The handbox-found flag of the serial layer, under its name here.
extern bool& ScopeFound;
extern bool DetectBusy;
extern bool PortValid;
extern int32_t PortBaud;
extern int32_t MaxPortBaud;
extern bool InDownloadMode;
extern bool IsParked;
extern bool LittleEndian;
extern bool SkipAutoDetect;
extern bool SkipNextValidate;

void InitConnectionState(const QString& programPath);
// Every process-wide value of the connection back to its start value: the
// identity record, the flags above and the port switches (the window clears
// its own menu items when it closes). AppFolder and IniFileName stay;
// they are not the connection's.
void ResetConnectionState();
void SetFormatSettings();
void ResetScopeVer(TScopeVer& record);

// Day/month/year text ("06/09/2002") to a date value; EConvertError when invalid.
double StrToDate(const QString& text);
