// Fuzzes the readers of what a handbox (and udev, for its adapter) sends: the
// mode letter, the product and version names, the mount value, the firmware
// date and its catalogue row, the list formats, the standard peek word, the
// loader's T and V replies and udev's escaped names.
//
// The first input byte picks the reader, the second is a model code or a
// small number, the rest is the reply. Each reader either raises
// ConvertError where stated or gives a result that agrees with the reply.
#include "FuzzSupport.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/Catalogue.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopePeek.h"
#include "protocol/ScopeState.h"
#include "util/StdFuncsMisc.h"

#include <QDate>
#include <QLocale>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {
CountingPrompter Prompts;

void Check(bool ok, const char* what) {
  FuzzCheck("fuzz_replies", ok, what);
}

void FuzzModeText(const QByteArray& reply) {
  const QString text = ModeText(reply);
  Check(!text.isEmpty(), "mode text empty");
  Check(text == ModeText(reply.left(1)), "mode text reads past the first byte");
  if (reply.isEmpty() || reply[0] == kAck) {
    Check(text == " ", "no mode gives a blank");
    return;
  }
  // Identification goes by the first letter, so every text keeps it.
  Check(text[0] == QChar(uchar(reply[0])), "mode text keeps its letter");
  static const std::set<char> kNamed = {'A', 'L', 'P', 'G', 'D', 'B'};
  if (!kNamed.count(reply[0])) Check(text.size() == 1, "unnamed mode is its letter");
}

void FuzzModelFromProduct(int unknown, const QByteArray& rest) {
  const int split = rest.indexOf('\n');
  const QString product = QString::fromLatin1(split < 0 ? rest : rest.left(split));
  const QString version = split < 0 ? QString() : QString::fromLatin1(rest.mid(split + 1));
  const int model = ModelFromProduct(product, version, unknown);
  if (product.isEmpty()) {
    Check(model == 2, "no product is model 2");
    return;
  }
  if (product.startsWith("Au")) {
    const QChar first = version.isEmpty() ? QChar() : version[0];
    const int expected = QString("234").contains(first) && !first.isNull() ? 3
                         : first == '5'                                    ? 4
                         : first == 'A'                                    ? 5
                                                                           : unknown;
    Check(model == expected, "Autostar model by its version");
    Check(ModelFromProduct(product, version.left(1) + "zz", unknown) == model,
          "Autostar model reads past the version's first character");
    return;
  }
  static const std::set<int> kModels = {1, 6, 7, 8, 9, 10, 24};
  Check(kModels.count(model) == 1, "product gives a known model");
  Check(ModelFromProduct(product, version + "x", unknown) == model, "product model by version");
  // Exact names only: anything around a known name is a plain LX200.
  Check(ModelFromProduct(product + " ", version, unknown) == 1, "padded product matched");
  Check(ModelFromProduct(" " + product, version, unknown) == 1, "leading blank matched");
}

void FuzzMountParam(int model, const QByteArray& reply) {
  const QByteArray even = reply.left(reply.size() & ~1);
  bool allHex = true;
  for (char c : even)
    allHex = allHex && IsHex(c);
  int param = 0;
  try {
    param = MountParamFromReply(model, QString::fromLatin1(reply));
  } catch (const ConvertError&) {
    Check(!allHex, "mount value raised on hex");
    return;
  }
  Check(allHex, "mount value accepted a non-hex pair");
  if (model == 10) return Check(param == 225, "LX850 mount");
  if (model == 24) return Check(param == 652, "MAXMount mount");
  bool is350 = false;
  if (even.size() >= 10) {
    // Bytes 1..4, high byte first, are an IEEE single near 13.827.
    const uint32_t bits = even.mid(2, 8).toUInt(nullptr, 16);
    float x;
    std::memcpy(&x, &bits, 4);
    uint32_t refBits = 0xC15D3C0C;
    float ref;
    std::memcpy(&ref, &refBits, 4);
    is350 = std::fabs(std::fabs(x) - std::fabs(ref)) <= 0.05f;
  }
  Check(param == (is350 ? 350 : 180), "mount 350 or 180");
}

void FuzzFirmwareDate(const QByteArray& reply) {
  const QString text = QString::fromLatin1(reply);
  double value = 0;
  try {
    value = ParseFirmwareDate(text);
  } catch (const ConvertError& e) {
    Check(e.Message.contains("is not a valid date"), "date error text");
    return;
  }
  Check(value == std::floor(value), "whole day number");
  const QDate date = QDate(1899, 12, 30).addDays(qint64(value));
  Check(date.isValid(), "a valid date");
  bool ok = false;
  Check(text.mid(4, 2).trimmed().toInt(&ok) == date.day() && ok, "day as written");
  Check(text.mid(7, 4).trimmed().toInt(&ok) == date.year() && ok, "year as written");
  static const QString kMonths = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  const QString month = text.left(3).toUpper();
  const int at = kMonths.indexOf(month);
  if (month.size() == 3 && at >= 0 && at % 3 == 0)
    Check(date.month() == at / 3 + 1, "month as written");
  if (at < 0) Check(date.month() == 1, "an unknown month is January");
}

void FuzzDateRoundTrip(const QByteArray& rest) {
  // Any day from 1000 to 9999 written as the handbox writes it reads back.
  uint32_t n = 0;
  for (int i = 0; i < std::min<int>(4, int(rest.size())); ++i)
    n = (n << 8) | uchar(rest[i]);
  const QDate first(1000, 1, 1), last(9999, 12, 31);
  const QDate date = first.addDays(n % (first.daysTo(last) + 1));
  const QString text = QLocale::c().toString(date, "MMM dd yyyy");
  Check(ParseFirmwareDate(text) == double(QDate(1899, 12, 30).daysTo(date)), "date round trip");
}

void FuzzLookup(int model, const QByteArray& rest) {
  const auto& rows = FirmwareCatalogue();
  ScopeVer record;
  record.ScopeModel = uint8_t(model);
  // "#k": the date of catalogue row k, so the found path is reached at once.
  if (rest.startsWith('#') && rest.size() >= 2)
    record.FirmwareDate = QString::fromLatin1(rows[uchar(rest[1]) % rows.size()].FirmwareDate) +
                          QString::fromLatin1(rest.mid(2));
  else
    record.FirmwareDate = QString::fromLatin1(rest);
  record.PecFormat = 201;
  record.List1Format = 202;
  record.FirmwareParam = -7;
  const CatalogueRow* match = nullptr;
  const CatalogueRow* lastOfModel = nullptr;
  for (const auto& row : rows) {
    if (row.ScopeModel != record.ScopeModel) continue;
    lastOfModel = &row;
    if (!match && record.FirmwareDate == QLatin1String(row.FirmwareDate)) match = &row;
  }
  const QString date = record.FirmwareDate;
  const int before = Prompts.Shown;
  const bool found = LookupFirmware(record);
  Check(found == (match != nullptr), "found exactly the catalogued");
  Check(record.FirmwareDate == date, "lookup keeps the date");
  const CatalogueRow* source = found ? match : lastOfModel;
  if (found) {
    Check(Prompts.Shown == before, "no message when found");
    Check(record.FirmwareVersion == QLatin1String(match->FirmwareVersion), "version of the row");
    Check(record.FirmwareDateValue == ParseFirmwareDate(date), "date value");
  } else {
    Check(Prompts.Shown == before + 1, "one message when not found");
    Check(record.FirmwareVersion.isEmpty() && record.FirmwareDateValue == 0, "cleared");
  }
  if (source) {
    Check(record.PecFormat == source->PecFormat && record.List1Format == source->List1Format &&
              record.FirmwareParam == source->FirmwareParam,
          "formats of the row");
  } else {
    Check(record.PecFormat == 201 && record.List1Format == 202 && record.FirmwareParam == -7,
          "formats kept without a row");
  }
}

void FuzzListFormat(const QByteArray& rest) {
  int32_t code = 0;
  std::memcpy(&code, rest.leftJustified(4, '\0').constData(), 4);
  if (rest.size() < 4) code = rest.isEmpty() ? 0 : int8_t(rest[0]);
  const ListFormat row = GetListFormat(code);
  const auto& table = ListFormatTable();
  bool listed = false;
  for (const auto& r : table)
    listed = listed || r[0] == code;
  Check(listed ? row[0] == code : row == table.front(), "list format row");
}

void FuzzPeekWord(const QByteArray& rest) {
  const QString reply = QString::fromLatin1(rest);
  // Independent reading of the trimmed text: an optional sign, then digits
  // (leading zeros are allowed, so the length says nothing about the size).
  const QString t = reply.trimmed();
  const int signs = (t.startsWith('+') || t.startsWith('-')) ? 1 : 0;
  bool digits = signs < t.size();
  long long wanted = 0;
  for (int k = signs; k < t.size() && digits; ++k) {
    digits = t[k] >= '0' && t[k] <= '9';
    wanted = std::min(wanted * 10 + (t[k].unicode() - '0'), 1LL << 40);
  }
  if (t.startsWith('-')) wanted = -wanted;
  const bool fits = digits && wanted >= INT32_MIN && wanted <= INT32_MAX;
  try {
    const int word = StandardPeekWord(rest);
    Check(fits && word == wanted, "peek word value");
    const QString hex = HexText(word, 4);
    Check(hex.size() == 4 && hex.toUInt(nullptr, 16) == (uint32_t(word) & 0xFFFF), "peek word hex");
  } catch (const ConvertError& e) {
    Check(!fits || signs || t != reply, "peek word raised on plain digits");
    Check(e.Message == "'" + reply + "' is not a valid integer value", "peek word error text");
  }
  // Every word a handbox can send reads back as itself.
  if (rest.size() >= 2) {
    const int value = (uchar(rest[0]) << 8) | uchar(rest[1]);
    Check(StandardPeekWord(QByteArray::number(value)) == value, "word round trip");
  }
}

void FuzzDownloadReplies(const QByteArray& rest) {
  const QByteArray type = rest.left(rest.isEmpty() ? 0 : 1);
  const QByteArray version = rest.mid(1, 4);
  const DownloadIdent id = IdentFromDownloadReplies(type, version);
  Check(!id.ProductName.isEmpty(), "a product name");
  static const std::set<int> kModels = {-1, 2, 12, 13, 14, 15};
  Check(kModels.count(id.ScopeModel) == 1, "a download-mode model");
  const int t = type.isEmpty() ? 0 : uchar(type[0]);
  Check(id.LittleEndian == (t == 31), "byte order from the type");
  Check((id.ScopeModel == -1) == (id.ProductName == "Unknown"), "unknown keeps the model");
  if (id.ScopeModel == 14) Check(DownloadModelOf(5) == 14, "Audiostar's download code");
  if (id.ScopeModel == 13) Check(DownloadModelOf(4) == 13, "497EP's download code");
  // Only the first type byte and the version's first byte (or the whole of
  // "2.0i") count.
  const DownloadIdent longer = IdentFromDownloadReplies(type + "xyz", version);
  Check(longer.ProductName == id.ProductName && longer.ScopeModel == id.ScopeModel,
        "type reply read past its byte");
}

// The reference decoder: \x and two hex digits is a byte, anything else itself.
QByteArray Decoded(const QByteArray& in) {
  QByteArray out;
  for (int i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x' && IsHex(in[i + 2]) &&
        IsHex(in[i + 3])) {
      out.append(char(QByteArray(in.mid(i + 2, 2)).toInt(nullptr, 16)));
      i += 3;
    } else {
      out.append(in[i]);
    }
  }
  return out;
}

void FuzzUdevEscapes(const QByteArray& rest) {
  Check(DecodeUdevEscapes(nullptr).isEmpty(), "null is empty");
  const QByteArray text(rest.constData()); // a C string ends at its first NUL
  const QString got = DecodeUdevEscapes(text.constData());
  Check(got == QString::fromUtf8(Decoded(text)).trimmed(), "decoded escapes");
  // Escaping every byte the way udev does and decoding gives the bytes back.
  QByteArray escaped;
  for (char c : rest) {
    if (std::isalnum(uchar(c)))
      escaped.append(c);
    else
      escaped.append(QByteArray("\\x") + QByteArray::number(uchar(c), 16).rightJustified(2, '0'));
  }
  Check(DecodeUdevEscapes(escaped.constData()) == QString::fromUtf8(rest).trimmed(),
        "escape round trip");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The not-catalogued message goes through the prompter; count it and go on.
  return StartCounting(argc, argv, Prompts);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int pick = data[0] % 10;
  const int small = data[1];
  const QByteArray rest(reinterpret_cast<const char*>(data + 2), int(size - 2));
  switch (pick) {
  case 0:
    FuzzModeText(rest);
    break;
  case 1:
    FuzzModelFromProduct(small, rest);
    break;
  case 2:
    FuzzMountParam(small % 32, rest);
    break;
  case 3:
    FuzzFirmwareDate(rest);
    break;
  case 4:
    FuzzDateRoundTrip(rest);
    break;
  case 5:
    FuzzLookup(small % 32, rest);
    break;
  case 6:
    FuzzListFormat(rest);
    break;
  case 7:
    FuzzPeekWord(rest);
    break;
  case 8:
    FuzzDownloadReplies(rest);
    break;
  case 9:
    FuzzUdevEscapes(rest);
    break;
  }
  return 0;
}
