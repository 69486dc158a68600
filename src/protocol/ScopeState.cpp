#include "protocol/ScopeState.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/ScopeSearch.h"
#include "serial/PortMenus.h"
#include "serial/SerialTrans.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

TScopeVer CurrentScope;
bool ScopeFound = false;
bool DetectBusy = false;
bool PortValid = false;
int32_t PortBaud = 9600;
int32_t MaxPortBaud = 0;
bool InDownloadMode = false;
bool IsParked = false;
bool LittleEndian = false;
bool SkipAutoDetect = true;
bool SkipNextValidate = false;
QString AppFolder;
QString IniFileName;

bool IsAutostar497Family(int model) {
  return model >= 3 && model <= 5;
}

bool IsAutostarIIFamily(int model) {
  return (model >= 7 && model <= 10) || model == 24;
}

QString ModelStatusName(int model) {
  switch (model) {
  case 1:
    return "Unknown Meade";
  case 2:
    return "Unknown type";
  case 3:
    return "Autostar 495/497";
  case 4:
    return "Autostar 497EP";
  case 5:
    return "Audiostar";
  case 6:
    return "ETX-LS";
  case 7:
    return "LX200GPS";
  case 8:
    return "RCX400";
  case 9:
    return "LX600";
  case 10:
    return "LX850";
  case 11:
    return "1697-CDS";
  case 12:
    return "AS 497 Dnld";
  case 13:
    return "A 497EP Dnld";
  case 14:
    return "Audiostar Dnld";
  case 15:
    return "AutostarII Dnld";
  case 16:
    return "LX600 Dnld";
  case 17:
    return "LX850 Dnld";
  case 24:
    return "MAXMount";
  default:
    return "???";
  }
}

namespace {
// The program folder when we may write there, else our folder in the user's data.
QString ChooseAppFolder(const QString& programPath) {
  QString dir = QFileInfo(programPath).absolutePath();
  QFileInfo info(dir);
  if (info.isDir() && info.isWritable()) return QDir::cleanPath(dir);
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QString own = QDir::cleanPath(data + "/Quillmaw");
  QDir().mkpath(own);
  return own;
}
} // namespace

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
  HandleLostPortHook = nullptr;
  RecoverScopeHook = nullptr;
  UpdateBaudMenuHook = nullptr;
  OnSelectPortHook = nullptr;
  AutoDetectItem = nullptr;
  CheckForScopesItem = nullptr;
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

QString BuildStatusText(TScopePort& port, bool checked) {
  QString portName = "COM" + QString::number(port.ComNumber());
  QString baud = QString::number(port.Baud());
  if (!PortValid) return "No valid COM ports found";
  if (!port.Open()) return "No COM port selected";
  if (ScopeFound)
    return ModelStatusName(CurrentScope.ScopeModel) + " on " + portName + " at " + baud + " baud";
  if (checked) return portName + " at " + baud + " baud. No scope detected";
  return portName + " at " + baud + " baud. No checks done yet";
}
