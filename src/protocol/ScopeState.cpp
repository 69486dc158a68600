#include "protocol/ScopeState.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "serial/SerialTrans.h"

#include <QDate>

TScopeVer CurrentScope;
bool& ScopeFound = HandboxFound;
bool DetectBusy = false;
bool PortValid = false;
int32_t PortBaud = 9600;
int32_t MaxPortBaud = 0;
bool InDownloadMode = false;
bool IsParked = false;
bool LittleEndian = false;
bool SkipAutoDetect = true;
bool SkipNextValidate = false;

void InitConnectionState(const QString& programPath) {
  DetectBusy = false;
  ScopeFound = false;
  PortBaud = 9600;
  PortValid = false;
  InDownloadMode = false;
  IsParked = false;
  LittleEndian = false;
  SkipAutoDetect = true;
  AppFolder = ChooseAppFolder(programPath);
  ResetScopeVer(CurrentScope);
}

void ResetConnectionState() {
  ResetScopeVer(CurrentScope);
  ScopeFound = false;
  DetectBusy = false;
  PortValid = false;
  PortBaud = 9600;
  MaxPortBaud = 0;
  InDownloadMode = false;
  IsParked = false;
  LittleEndian = false;
  SkipAutoDetect = true;
  SkipNextValidate = false;
  InUseCountsAsPresent = true;
  PermissionDeniedSeen = false;
  DeviceEnumUnavailable = false;
}

void SetFormatSettings() {
  // Our date texts are built and parsed explicitly day/month/year (StrToDate), and
  // numbers are formatted with QString::number, which is locale-free; nothing else
  // in the process reads a locale, so there is nothing to set here.
}

void ResetScopeVer(TScopeVer& record) {
  record = TScopeVer{};
}

double StrToDate(const QString& text) {
  QDate d = QDate::fromString(text.trimmed(), "dd/MM/yyyy");
  if (!d.isValid()) d = QDate::fromString(text.trimmed(), "d/M/yyyy");
  if (!d.isValid()) throw EConvertError(QString("'%1' is not a valid date").arg(text));
  return static_cast<double>(QDate(1899, 12, 30).daysTo(d));
}
