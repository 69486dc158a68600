#include "protocol/ScopePeek.h"

#include "platform/Guard.h"
#include "protocol/Models.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <charconv>
#include <optional>

namespace {
constexpr int kMaxExtReplyChars = 600;

constexpr int64_t kPokeTestAddress = 0xB611;
constexpr int64_t kPokeWindowFirst = 0xB60000; // address B600, value 00
constexpr int64_t kPokeWindowLast = 0xB7FFFF;  // address B7FF, value FF

QByteArray PeekCommand(int64_t number) {
  char text[32] = ":EP";
  char* end = std::to_chars(text + 3, text + sizeof text - 1, number).ptr;
  *end++ = '#';
  return QByteArray(text, int(end - text));
}

QString Probe(ScopePort& port, uint32_t number, int timeoutMs) {
  port.TimeoutExpected = true;
  return QString::fromLatin1(GetTerminated(port, PeekCommand(number), timeoutMs));
}

int HexValue(const QString& hex) {
  bool ok = false;
  int value = hex.toInt(&ok, 16);
  if (!ok || hex.isEmpty()) throw ConvertError("'" + hex + "' is not a valid integer value");
  return value;
}

int ProbedByte(ScopePort& port) {
  port.TimeoutExpected = true;
  return PeekByte(port, kPokeTestAddress);
}

// The test byte, or nothing when its reply was lost or is not a number.
std::optional<int> ReadTestByte(ScopePort& port) {
  try {
    return ProbedByte(port);
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

bool PokeTestByte(ScopePort& port, int value) {
  return PokeHex(port, "B611" + HexText(value, 2));
}

QString ByteText(int value) {
  return HexText(value, 2) + "h";
}

// Writes the user's value back and checks it once. The write's "#" may be lost
// like any reply, so only the check counts. A byte that cannot be confirmed is
// logged, told, and kept for the next test of this connection.
bool PutBackTestByte(ScopePort& port, int original) {
  std::optional<int> reads;
  try {
    PokeTestByte(port, original);
    reads = ReadTestByte(port);
  } catch (const std::exception&) {
    // The port is gone or busy: the byte is as unknown as with no reply.
  }
  if (reads == original) {
    port.State.PokeTestByteToRestore = -1;
    return true;
  }
  port.State.PokeTestByteToRestore = original;
  const QString now = reads ? "it reads " + ByteText(*reads) : QString("it could not be read back");
  port.AddStringtoLog("*** Error *** Poke test: the byte at B611h is not confirmed back at " +
                      ByteText(original) + ", " + now);
  PromptMessage("The poke test could not confirm that the handbox's byte at B611h is back at " +
                ByteText(original) + ":\r" + now);
  return false;
}

// A byte an earlier test left at its test value goes back first, so that this
// test starts from the user's value; a byte that has moved on is not ours to write.
bool PutBackLeftByte(ScopePort& port) {
  if (port.State.PokeTestByteToRestore < 0) return true;
  const int original = port.State.PokeTestByteToRestore;
  const std::optional<int> reads = ReadTestByte(port);
  if (reads && *reads != (original + 1) % 256) {
    port.State.PokeTestByteToRestore = -1;
    return true;
  }
  return PutBackTestByte(port, original);
}

// Whatever happens after the test write, the byte is put back and checked.
bool StandardPokeWorks(ScopePort& port) {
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

void SetAllFlags(ScopeVer& scope, bool ok) {
  scope.PeekOk = scope.PokeOk = scope.ExtPeekOk = scope.ExtPokeOk = ok;
}
} // namespace

int StandardPeekWord(const QByteArray& reply) {
  bool ok = false;
  // The number reader stops at a NUL, so "15<NUL>garbage" would pass as 15.
  const int word = reply.contains('\0') ? 0 : reply.toInt(&ok, 10);
  if (!ok) throw ConvertError("'" + QString::fromLatin1(reply) + "' is not a valid integer value");
  return word;
}

uint32_t ExtPeekNumber(int64_t address, int count) {
  uint32_t countByte = count >= 256 ? 0 : static_cast<uint32_t>(count) & 0xFF;
  return (countByte << 24) | (static_cast<uint64_t>(address) & 0xFFFFFF);
}

void TestPeekPoke(ScopePort& port) {
  SetAllFlags(port.State.Scope, false);
  const ModelRecord& row = ScopeRow(port);
  const PeekProbe& probe = row.Probe;
  if (!probe.ExtReply) return;
  port.AddStringtoLog("Test for Peek and Poke capability");
  if (!CheckCanSend(port)) return;

  // The Autostar 497 family answers within the shorter wait.
  const int wait = Ms(row.Family == ModelFamily::Autostar497 ? port.Timings().ProbeReply497
                                                             : port.Timings().ProbeReplyII);
  SetAllFlags(port.State.Scope,
              Probe(port, ExtPeekNumber(probe.Address, 2), wait) == QLatin1String(probe.ExtReply));
  if (!port.State.Scope.ExtPeekOk && probe.StdReply) {
    port.State.Scope.PeekOk =
        Probe(port, static_cast<uint32_t>(probe.Address), wait) == QLatin1String(probe.StdReply);
    if (port.State.Scope.PeekOk && probe.PokeTest) {
      // PokeByte sends only for a handbox that can poke: let the test's own
      // writes through, then keep what they show.
      port.State.Scope.PokeOk = true;
      try {
        port.State.Scope.PokeOk = StandardPokeWorks(port);
      } catch (...) {
        port.State.Scope.PokeOk = false;
        throw;
      }
    }
  }

  if (port.State.Scope.ExtPeekOk)
    port.AddStringtoLog("Extended Peek Tested and Working");
  else if (port.State.Scope.PeekOk)
    port.AddStringtoLog("Peek Tested and Working");
  if (port.State.Scope.ExtPokeOk)
    port.AddStringtoLog("Extended Poke Tested and Working");
  else if (port.State.Scope.PokeOk)
    port.AddStringtoLog("Poke Tested and Working");
}

QString PeekHex(ScopePort& port, int64_t address, int count) {
  if (!port.State.Scope.PeekOk) return QString();
  if (port.State.Scope.ExtPeekOk) {
    QByteArray reply = GetTerminated(port, PeekCommand(ExtPeekNumber(address, count)),
                                     Ms(port.Timings().PeekReply));
    return QString::fromLatin1(reply.mid(1, kMaxExtReplyChars));
  }
  return QString::fromLatin1(PeekBytes(port, address, count).toHex().toUpper());
}

QByteArray PeekBytes(ScopePort& port, int64_t address, int count) {
  if (!port.State.Scope.PeekOk) return QByteArray();
  if (port.State.Scope.ExtPeekOk) return HexToBytes(PeekHex(port, address, count).toLatin1());
  // One request a word: its bytes come straight from the decimal reply's low
  // 16 bits, high byte first.
  QByteArray bytes;
  bytes.reserve(count + 1);
  for (int remaining = count; remaining > 0; remaining -= 2) {
    const QByteArray reply =
        GetTerminated(port, PeekCommand(address), Ms(port.Timings().PeekReply));
    const int word = StandardPeekWord(reply);
    bytes.append(char((word >> 8) & 0xFF)).append(char(word & 0xFF));
    address += 2;
  }
  bytes.truncate(count);
  return bytes;
}

int PeekByte(ScopePort& port, int64_t address) {
  if (!port.State.Scope.PeekOk) return 0;
  return HexValue(PeekHex(port, address, 1).left(2));
}

int PeekWord(ScopePort& port, int64_t address) {
  if (!port.State.Scope.PeekOk) return 0;
  MyBuff bytes = HexToBuff(PeekHex(port, address, 2).toLatin1());
  return static_cast<int16_t>(BuffToInt32(bytes, 0, 2, port.State.LittleEndian));
}

bool PokeHex(ScopePort& port, const QString& text) {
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

bool PokeByte(ScopePort& port, int64_t number) {
  if (!port.State.Scope.PokeOk && !port.State.Scope.ExtPokeOk) return false;
  if (!port.State.Scope.ExtPokeOk) {
    if (number < kPokeWindowFirst || number > kPokeWindowLast) return false;
    number -= kPokeWindowFirst;
  }
  port.TimeoutExpected = true;
  QByteArray command = ":EN" + QByteArray::number(static_cast<qlonglong>(number)) + "#";
  QByteArray reply = GetRaw(port, command, 1, false, Ms(port.Timings().PokeReply));
  port.TimeoutExpected = false;
  return reply == "#";
}
