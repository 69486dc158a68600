/*
 * Finds out which handbox answers on the port and fills port.State.Scope with its model, firmware
 * and abilities. ValidateMount asks for the mode first; download, factory, GEM and parked modes
 * end the work there. Otherwise the product and version replies pick a model row, and that row
 * decides which further queries are sent. ScopeModel must therefore be set before the date, time,
 * peek and mount steps, which read the row through ScopeRow.
 */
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

} // namespace

namespace {
void IdentifyInDownloadMode(ScopePort& port) {
  QByteArray type = GetRaw(port, "T", 1, false, Ms(port.Timings().LoaderReply));
  QByteArray v = GetRaw(port, "V", 4, false, Ms(port.Timings().LoaderReply));
  port.AddStringtoLog("Faked V");
  const DownloadIdent ident = IdentFromDownloadReplies(type, v, ModelsOf(port));
  ScopeVer& s = port.State.Scope;
  s.ProductName = ident.ProductName;
  // The code is -1 when the replies name no model; casting that would store 255.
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
template <typename F> auto AskedAgainIfLost(ScopePort& port, F&& ask) {
  // A run counter that moved during the call shows that a recovery ran. The second reply is
  // returned whatever it is, and an exception from ask is not caught here.
  const int before = port.Recovery.Runs;
  auto reply = ask();
  if (port.Recovery.Runs != before && port.State.ScopeFound) {
    port.AddStringtoLog("A reply was lost during identification: asking again");
    reply = ask();
  }
  return reply;
}

} // namespace

int MountParamFromReply(int model, const QString& reply, const ModelRecordTable& models) {
  // One skipped byte and four bytes of float make five; a shorter reply, such as the empty one of
  // a failed read, counts as 0.
  MyBuff bytes = HexToBuff(reply.toLatin1());
  // The first byte of the reply is not part of the value.
  float x = bytes.size() < 5 ? 0.0f : BuffToSingle(bytes, 1, false);
  const int fixed = ModelRow(model, models).FixedMountParam;
  if (fixed != 0) return fixed;
  // Signs are dropped on both sides, so only the size counts: within 0.05 of the reference gives
  // 350, anything else 180.
  return std::fabs(std::fabs(x) - MountReferenceValue()) <= kMountTolerance ? kMount350 : kMount180;
}

// A model whose row says it does not answer gets an empty text and no command is sent, so there is
// no wait for a time-out.
QString GetFirmwareDate(ScopePort& port) {
  if (!ScopeRow(port).AnswersDateTime) return QString();
  return QString::fromLatin1(GetTerminated(port, ":GVD#", Ms(port.Timings().QueryReply)));
}

QString GetFirmwareTime(ScopePort& port) {
  if (!ScopeRow(port).AnswersDateTime) return QString();
  return QString::fromLatin1(GetTerminated(port, ":GVT#", Ms(port.Timings().QueryReply)));
}

// Arguments 1, 9, 1 send ":uR01,9,1#", the first padded to two digits. A failed exchange gives the
// same empty text as a model outside the family.
QString ReadURValue(ScopePort& port, int a, int b, int c) {
  if (ScopeRow(port).Family != ModelFamily::AutostarII) return QString();
  QByteArray command = QString::asprintf(":uR%2.2d,%d,%d#", a, b, c).toLatin1();
  try {
    return QString::fromLatin1(GetTerminated(port, command, Ms(port.Timings().MountReply)));
  } catch (const std::exception&) {
    return QString();
  }
}

void ValidateMount(ScopePort& port) {
  // The skip holds for one call only, and the earlier identification stays as it is.
  if (port.State.SkipNextValidate) {
    port.State.SkipNextValidate = false;
    return;
  }
  port.AddStringtoLog("Validate mount");
  UnderWay identifying(port.Recovery.Identifications);
  // Saved before the reset, because a handbox outside the Autostar II family gets it back at the
  // end.
  int32_t mountParam = port.State.Scope.MountParam;
  ResetScopeVer(port.State.Scope);
  if (!port.State.ScopeFound) return;

  ScopeVer& s = port.State.Scope;
  auto stopped = [&] {
    if (!port.Events().StopRequested(port)) return false;
    port.AddStringtoLog("Identification stopped");
    return true;
  };
  if (stopped()) return;
  QString mode = AskedAgainIfLost(port, [&] { return GetScopeMode(port); });
  // The first letter of GetScopeMode's text decides: "Download Mode" gives D and "Is Parked" gives
  // I. Texts such as "Polar" or " " match none of the letters and go on to the product query.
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
  QString product = QString::fromLatin1(TrimControls(query(":GVP#")));
  if (stopped()) return;
  QString version = QString::fromLatin1(TrimControls(query(":GVN#")));
  if (stopped()) return;
  // The present code is passed as the fallback, so it stays when the product looks like a family's
  // but the version fits none of its models.
  s.ScopeModel =
      static_cast<uint8_t>(ModelFromProduct(product, version, s.ScopeModel, ModelsOf(port)));
  const char* const kept = ScopeRow(port).RecordName;
  const QString name = kept ? QString::fromLatin1(kept) : product;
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
  // Replaces the value tested above for the registration message, so it must come after that test.
  s.FirmwareDateValue = ParseFirmwareDate(s.FirmwareDate);
  if (stopped()) return;
  // The test yields no value, so the 0 only gives the helper something to return. Asking again is
  // sound because TestPeekPoke clears its flags first.
  AskedAgainIfLost(port, [&] {
    TestPeekPoke(port);
    return 0;
  });
  // Must precede the PEC peek below, since PeekWord orders its two bytes by this flag.
  port.State.LittleEndian = ScopeRow(port).LittleEndian;
  if (stopped()) return;

  // Format 5 is settled by a word in the handbox's memory: 64 makes it 3, 72 makes it 4, and any
  // other value leaves 5.
  if (s.PecFormat == 5 && s.PeekOk) {
    int word = AskedAgainIfLost(
        port, [&] { return PeekWord(port, kPecFormatBase + GetListFormat(5)[kPecWordValue]); });
    if (word == kPecWord64)
      s.PecFormat = 3;
    else if (word == kPecWord72)
      s.PecFormat = 4;
  }

  if (ScopeRow(port).Family == ModelFamily::AutostarII)
    s.MountParam = MountParamFromReply(
        s.ScopeModel, AskedAgainIfLost(port, [&] { return ReadURValue(port, 1, 9, 1); }),
        ModelsOf(port));
  else
    s.MountParam = mountParam;
}
