#include "protocol/ScopeState.h"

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
