#include "protocol/ScopeIdent.h"

#include "platform/Guard.h"
#include "protocol/Catalogue.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopePeek.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <cmath>

namespace {

constexpr int64_t kPecFormatBase = 40308;
constexpr int kPecWordValue = 10; // the list format value that offsets the PEC word
constexpr int kPecWord64 = 64;
constexpr int kPecWord72 = 72;

constexpr double kMountTolerance = 0.05;
constexpr int kMount350 = 350;
constexpr int kMount180 = 180;
constexpr int kMountLX850 = 225;
constexpr int kMountMAXMount = 652;

// Blanks and control characters off both ends, as the handbox pads its replies.
QString TrimReply(const QByteArray& reply) {
  int first = 0, last = reply.size();
  while (first < last && static_cast<uchar>(reply.at(first)) <= ' ')
    ++first;
  while (last > first && static_cast<uchar>(reply.at(last - 1)) <= ' ')
    --last;
  return QString::fromLatin1(reply.mid(first, last - first));
}

bool AnswersVersionQueries(int model) {
  return model == kModelUnknownMeade || (model >= kModel497 && model <= kModelLX850) ||
         model == kModelMaxMount;
}

} // namespace

int ModelFromProduct(const QString& product, const QString& version, int unknownAutostar) {
  if (product.isEmpty()) return kModelUnknownType;
  if (product.startsWith("Au")) {
    QChar first = version.isEmpty() ? QChar() : version.at(0);
    if (first == '2' || first == '3' || first == '4') return kModel497;
    if (first == '5') return kModel497EP;
    if (first == 'A') return kModelAudiostar;
    return unknownAutostar;
  }
  static const struct {
    const char* Name;
    int Model;
  } kProducts[] = {
      {"LX2001", kModelLX200GPS}, {"RCX400", kModelRCX400},  {"MAXMOUNT", kModelMaxMount},
      {"LX600", kModelLX600},     {"LX600-16", kModelLX600}, {"LX800", kModelLX850},
      {"LX850", kModelLX850},     {"ETX-LS", kModelEtxLs},   {"LS", kModelEtxLs}};
  for (const auto& p : kProducts)
    if (product == QLatin1String(p.Name)) return p.Model;
  return kModelUnknownMeade;
}

TDownloadIdent IdentFromDownloadReplies(const QByteArray& type, const QByteArray& version) {
  const int t = type.isEmpty() ? 0 : static_cast<uchar>(type.at(0));
  switch (t) {
  case 7:
    return {"Autostar 494", kModelUnknownType, false};
  case 10:
    return {"Autostar 495", kModel497Dnld, false};
  case 15:
    return {"Autostar 497", kModel497Dnld, false};
  case 14:
    return {"LX2001", kModelAutostarIIDnld, false};
  case 13:
    // An LX600, LX850 or MAXMount: the loader does not tell which. All three
    // read alike in download mode, and 15 is the download code that can be
    // dumped and raised in speed, so it stands for the whole family.
    return {version == "2.0i" ? "RCX400" : "LX600/LX850/MAXMOUNT", kModelAutostarIIDnld, false};
  case 31:
    if (version.startsWith('A')) return {"Audiostar", kModelAudiostarDnld, true};
    if (version.startsWith('5')) return {"Autostar 497EP", kModel497EPDnld, true};
    return {"Unknown Vantok", kModelUnknownType, true};
  default:
    return {"Unknown", -1, false};
  }
}

namespace {
QString NameOf(int model, const QString& product) {
  switch (model) {
  case kModel497:
    return "497";
  case kModel497EP:
    return "497EP";
  case kModelAudiostar:
    return "Audiostar";
  default:
    return product;
  }
}

void IdentifyInDownloadMode(TScopePort& port) {
  QByteArray type = GetRaw(port, "T", 1, false, Ms(port.Timings().LoaderReply));
  QByteArray v = GetRaw(port, "V", 4, false, Ms(port.Timings().LoaderReply));
  port.AddStringtoLog("Faked V");
  const TDownloadIdent ident = IdentFromDownloadReplies(type, v);
  TScopeVer& s = port.State.Scope;
  s.ProductName = ident.ProductName;
  if (ident.ScopeModel >= 0) s.ScopeModel = static_cast<uint8_t>(ident.ScopeModel);
  if (ident.LittleEndian) port.State.LittleEndian = true;
}

float MountReferenceValue() {
  static const float value = std::fabs(BuffToSingle(HexToBuff(QByteArray("C15D3C0C")), 0, false));
  return value;
}
} // namespace

namespace {
// A reply lost to a time-out is asked for once more when the recovery found the
// handbox still there: one lost reply must not make a healthy handbox unknown.
template <typename F> auto AskedAgainIfLost(TScopePort& port, F&& ask) {
  const int before = port.Recovery.Runs;
  auto reply = ask();
  if (port.Recovery.Runs != before && port.State.ScopeFound) {
    port.AddStringtoLog("A reply was lost during identification: asking again");
    reply = ask();
  }
  return reply;
}

} // namespace

int MountParamFromReply(int model, const QString& reply) {
  MyBuff bytes = HexToBuff(reply.toLatin1());
  // The first byte of the reply is not part of the value.
  float x = bytes.size() < 5 ? 0.0f : BuffToSingle(bytes, 1, false);
  if (model == kModelLX850) return kMountLX850;
  if (model == kModelMaxMount) return kMountMAXMount;
  return std::fabs(std::fabs(x) - MountReferenceValue()) <= kMountTolerance ? kMount350 : kMount180;
}

QString GetFirmwareDate(TScopePort& port) {
  if (!AnswersVersionQueries(port.State.Scope.ScopeModel)) return QString();
  return QString::fromLatin1(GetTerminated(port, ":GVD#", Ms(port.Timings().QueryReply)));
}

QString GetFirmwareTime(TScopePort& port) {
  if (!AnswersVersionQueries(port.State.Scope.ScopeModel)) return QString();
  return QString::fromLatin1(GetTerminated(port, ":GVT#", Ms(port.Timings().QueryReply)));
}

QString ReadURValue(TScopePort& port, int a, int b, int c) {
  if (!IsAutostarIIFamily(port.State.Scope.ScopeModel)) return QString();
  QByteArray command = QString::asprintf(":uR%2.2d,%d,%d#", a, b, c).toLatin1();
  try {
    return QString::fromLatin1(GetTerminated(port, command, Ms(port.Timings().MountReply)));
  } catch (const std::exception&) {
    return QString();
  }
}

void ValidateMount(TScopePort& port) {
  if (port.State.SkipNextValidate) {
    port.State.SkipNextValidate = false;
    return;
  }
  port.AddStringtoLog("Validate mount");
  TUnderWay identifying(port.Recovery.Identifications);
  int32_t mountParam = port.State.Scope.MountParam;
  ResetScopeVer(port.State.Scope);
  if (!port.State.ScopeFound) return;

  TScopeVer& s = port.State.Scope;
  auto stopped = [&] {
    if (!port.State.StopIdentifying || !port.State.StopIdentifying()) return false;
    port.AddStringtoLog("Identification stopped");
    return true;
  };
  if (stopped()) return;
  QString mode = AskedAgainIfLost(port, [&] { return GetScopeMode(port); });
  QChar letter = mode.isEmpty() ? QChar() : mode.at(0);
  if (letter == 'D') {
    IdentifyInDownloadMode(port);
    return;
  }
  if (letter == 'B') {
    s.ScopeModel = kModelUnknownType;
    s.ProductName = "EP/AU Factory mode";
    s.FirmwareDateValue = StrToDate("01/01/1950");
    port.State.LittleEndian = true;
    return;
  }
  if (letter == 'G') {
    s.ScopeModel = kModel1697CDS;
    s.ProductName = "1697CDS";
    s.FirmwareDateValue = StrToDate("01/01/1950");
    return;
  }
  if (letter == 'I') {
    s.ScopeModel = kModelUnknownType;
    s.ProductName = "PARKED";
    s.FirmwareDateValue = StrToDate("01/01/1900");
    return;
  }

  auto query = [&](const QByteArray& command) {
    return AskedAgainIfLost(
        port, [&] { return GetTerminated(port, command, Ms(port.Timings().QueryReply)); });
  };
  if (stopped()) return;
  QString product = TrimReply(query(":GVP#"));
  if (stopped()) return;
  QString version = TrimReply(query(":GVN#"));
  if (stopped()) return;
  s.ScopeModel = static_cast<uint8_t>(ModelFromProduct(product, version, s.ScopeModel));
  QString name = NameOf(s.ScopeModel, product);
  s.FirmwareDate = AskedAgainIfLost(port, [&] { return GetFirmwareDate(port); });
  if (stopped()) return;
  LookupFirmware(s);
  if (!s.FirmwareVersion.isEmpty() || s.FirmwareDateValue != 0)
    port.AddStringtoLog("This version is registered for PEC ");
  else
    port.AddStringtoLog(
        "*** Warning *** This version is not registered for PEC or List 1 data size");
  s.ProductName = name;
  s.VersionNumber = version;
  s.FirmwareTime = AskedAgainIfLost(port, [&] { return GetFirmwareTime(port); });
  s.FirmwareDateValue = ParseFirmwareDate(s.FirmwareDate);
  if (stopped()) return;
  AskedAgainIfLost(port, [&] {
    TestPeekPoke(port);
    return 0;
  });
  port.State.LittleEndian = s.ScopeModel == kModel497EP || s.ScopeModel == kModelAudiostar;
  if (stopped()) return;

  if (s.PecFormat == 5 && s.PeekOk) {
    int word = AskedAgainIfLost(
        port, [&] { return PeekWord(port, kPecFormatBase + GetListFormat(5)[kPecWordValue]); });
    if (word == kPecWord64)
      s.PecFormat = 3;
    else if (word == kPecWord72)
      s.PecFormat = 4;
  }

  if (IsAutostarIIFamily(s.ScopeModel))
    s.MountParam = MountParamFromReply(
        s.ScopeModel, AskedAgainIfLost(port, [&] { return ReadURValue(port, 1, 9, 1); }));
  else
    s.MountParam = mountParam;
}
