#include "protocol/ScopePeek.h"

#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <optional>

namespace {
constexpr int kProbe497Ms = 500;
constexpr int kProbeIIMs = 1000;
constexpr int kPeekReplyMs = 5000;
constexpr int kPokeReplyMs = 1000;
constexpr int kMaxExtReplyChars = 600;

constexpr int64_t kPokeTestAddress = 0xB611;
constexpr int64_t kPokeWindowFirst = 0xB60000; // address B600, value 00
constexpr int64_t kPokeWindowLast = 0xB7FFFF;  // address B7FF, value FF

QByteArray PeekCommand(uint32_t number) {
  return ":EP" + QByteArray::number(number) + "#";
}

QString Probe(TScopePort& port, uint32_t number, int timeoutMs) {
  port.TimeoutExpected = true;
  return QString::fromLatin1(GetTerminated(port, PeekCommand(number), timeoutMs));
}

int HexValue(const QString& hex) {
  bool ok = false;
  int value = hex.toInt(&ok, 16);
  if (!ok || hex.isEmpty()) throw EConvertError("'" + hex + "' is not a valid integer value");
  return value;
}

int ProbedByte(TScopePort& port) {
  port.TimeoutExpected = true;
  return PeekByte(port, kPokeTestAddress);
}

// The test byte, or nothing when its reply was lost or is not a number.
std::optional<int> ReadTestByte(TScopePort& port) {
  try {
    return ProbedByte(port);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

bool PokeTestByte(TScopePort& port, int value) {
  return PokeHex(port, "B611" + HexText(value, 2));
}

QString ByteText(int value) {
  return HexText(value, 2) + "h";
}

// Writes the user's value back and checks it once. The write's "#" may be lost
// like any reply, so only the check counts. A byte that cannot be confirmed is
// logged, told, and kept for the next test of this connection.
bool PutBackTestByte(TScopePort& port, int original) {
  std::optional<int> reads;
  try {
    PokeTestByte(port, original);
    reads = ReadTestByte(port);
  } catch (const std::exception&) {
    // The port is gone or busy: the byte is as unknown as with no reply.
  }
  if (reads == original) {
    PokeTestByteToRestore = -1;
    return true;
  }
  PokeTestByteToRestore = original;
  const QString now = reads ? "it reads " + ByteText(*reads) : QString("it could not be read back");
  port.AddStringtoLog("*** Error *** Poke test: the byte at B611h is not confirmed back at " +
                      ByteText(original) + ", " + now);
  PromptMessage("The poke test could not confirm that the handbox's byte at B611h is back at " +
                ByteText(original) + ":\r" + now);
  return false;
}

// A byte an earlier test left at its test value goes back first, so that this
// test starts from the user's value; a byte that has moved on is not ours to write.
bool PutBackLeftByte(TScopePort& port) {
  if (PokeTestByteToRestore < 0) return true;
  const int original = PokeTestByteToRestore;
  const std::optional<int> reads = ReadTestByte(port);
  if (reads && *reads != (original + 1) % 256) {
    PokeTestByteToRestore = -1;
    return true;
  }
  return PutBackTestByte(port, original);
}

// Whatever happens after the test write, the byte is put back and checked.
bool StandardPokeWorks(TScopePort& port) {
  if (!PutBackLeftByte(port)) return false;
  const int original = ProbedByte(port); // nothing is written yet: a lost reply may raise
  const int changed = (original + 1) % 256;
  bool accepted = false;
  std::optional<int> reads;
  try {
    accepted = PokeTestByte(port, changed);
    reads = ReadTestByte(port);
  } catch (...) {
    PutBackTestByte(port, original);
    throw;
  }
  // The handbox took the write when it said so or when the byte shows it; one
  // that acknowledges without changing the byte still counts as able to poke.
  const bool tookWrite = accepted || reads == changed;
  const bool restored = reads == original || PutBackTestByte(port, original);
  return tookWrite && restored;
}

void SetAllFlags(bool ok) {
  CurrentScope.PeekOk = CurrentScope.PokeOk = CurrentScope.ExtPeekOk = CurrentScope.ExtPokeOk = ok;
}
} // namespace

int StandardPeekWord(const QString& reply) {
  bool ok = false;
  // The number reader stops at a NUL, so "15<NUL>garbage" would pass as 15.
  int word = reply.contains(QChar(0)) ? 0 : reply.toInt(&ok, 10);
  if (!ok) throw EConvertError("'" + reply + "' is not a valid integer value");
  return word;
}

uint32_t ExtPeekNumber(int64_t address, int count) {
  uint32_t countByte = count >= 256 ? 0 : static_cast<uint32_t>(count) & 0xFF;
  return (countByte << 24) | (static_cast<uint64_t>(address) & 0xFFFFFF);
}

void TestPeekPoke(TScopePort& port) {
  SetAllFlags(false);
  int model = CurrentScope.ScopeModel;
  if (!(IsAutostar497Family(model) || (model >= kModelLX200GPS && model <= kModelLX850))) return;
  port.AddStringtoLog("Test for Peek and Poke capability");
  if (!CheckCanSend(port)) return;

  if (model == kModel497EP || model == kModelAudiostar) {
    SetAllFlags(Probe(port, ExtPeekNumber(0x6804, 2), kProbe497Ms) == "x0607");
  } else if (model == kModel497) {
    SetAllFlags(Probe(port, ExtPeekNumber(0x0040, 2), kProbe497Ms) == "x3C37");
    if (!CurrentScope.ExtPeekOk) {
      CurrentScope.PeekOk = Probe(port, 64, kProbe497Ms) == "15415";
      if (CurrentScope.PeekOk) {
        // PokeByte sends only for a handbox that can poke: let the test's own
        // writes through, then keep what they show.
        CurrentScope.PokeOk = true;
        try {
          CurrentScope.PokeOk = StandardPokeWorks(port);
        } catch (...) {
          CurrentScope.PokeOk = false;
          throw;
        }
      }
    }
  } else {
    SetAllFlags(Probe(port, ExtPeekNumber(0x0060, 2), kProbeIIMs) == "x3730");
    if (!CurrentScope.ExtPeekOk) CurrentScope.PeekOk = Probe(port, 96, kProbeIIMs) == "14128";
  }

  if (CurrentScope.ExtPeekOk)
    port.AddStringtoLog("Extended Peek Tested and Working");
  else if (CurrentScope.PeekOk)
    port.AddStringtoLog("Peek Tested and Working");
  if (CurrentScope.ExtPokeOk)
    port.AddStringtoLog("Extended Poke Tested and Working");
  else if (CurrentScope.PokeOk)
    port.AddStringtoLog("Poke Tested and Working");
}

QString PeekHex(TScopePort& port, int64_t address, int count) {
  QString result;
  if (!CurrentScope.PeekOk) return result;
  if (CurrentScope.ExtPeekOk) {
    QByteArray reply =
        GetTerminated(port, PeekCommand(ExtPeekNumber(address, count)), kPeekReplyMs);
    return QString::fromLatin1(reply.mid(1, kMaxExtReplyChars));
  }
  for (int remaining = count; remaining > 0; remaining -= 2) {
    QByteArray command = ":EP" + QByteArray::number(static_cast<qlonglong>(address)) + "#";
    QString reply = QString::fromLatin1(GetTerminated(port, command, kPeekReplyMs));
    result += HexText(StandardPeekWord(reply), 4);
    address += 2;
  }
  return result.left(2 * count);
}

int PeekByte(TScopePort& port, int64_t address) {
  if (!CurrentScope.PeekOk) return 0;
  return HexValue(PeekHex(port, address, 1).left(2));
}

int PeekWord(TScopePort& port, int64_t address) {
  if (!CurrentScope.PeekOk) return 0;
  MyBuff bytes = HexToBuff(PeekHex(port, address, 2).toLatin1());
  return static_cast<int16_t>(BuffToInt32(bytes, 0, 2, LittleEndian));
}

bool PokeHex(TScopePort& port, const QString& text) {
  if (text.isEmpty()) return false;
  QString hex = text.startsWith('$') ? text.mid(1) : text;
  bool ok = false;
  qlonglong number = hex.toLongLong(&ok, 16);
  if (!ok || hex.isEmpty()) return false;
  try {
    return PokeByte(port, number);
  } catch (const std::exception&) {
    return false;
  }
}

bool PokeByte(TScopePort& port, int64_t number) {
  if (!CurrentScope.PokeOk && !CurrentScope.ExtPokeOk) return false;
  if (!CurrentScope.ExtPokeOk) {
    if (number < kPokeWindowFirst || number > kPokeWindowLast) return false;
    number -= kPokeWindowFirst;
  }
  port.TimeoutExpected = true;
  QByteArray command = ":EN" + QByteArray::number(static_cast<qlonglong>(number)) + "#";
  QByteArray reply = GetRaw(port, command, 1, false, kPokeReplyMs);
  port.TimeoutExpected = false;
  return reply == "#";
}
