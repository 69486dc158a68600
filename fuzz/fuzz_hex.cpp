// Fuzzes the hex readers and the buffer-to-number conversions.
//
// Every reader either raises ConvertError or returns exactly the bytes the
// text spells; the buffer conversions never read outside the buffer and warn
// exactly when they cannot convert.
#include "FuzzSupport.h"
#include "platform/Guard.h"
#include "util/StdFuncsMisc.h"

#include <QByteArray>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
CountingPrompter Prompts;

void Check(bool ok, const char* what) {
  FuzzCheck("fuzz_hex", ok, what);
}

QByteArray UpperHex(const QByteArray& bytes) {
  return bytes.toHex().toUpper();
}

void FuzzReaders(const QByteArray& text) {
  // ExpandHexBrackets: every replaced group of four becomes one byte.
  try {
    QByteArray out = ExpandHexBrackets(text);
    Check(out.size() <= text.size() && (text.size() - out.size()) % 3 == 0, "expand length");
    if (!text.contains('[')) Check(out == text, "expand without groups");
  } catch (const ConvertError&) {
    Check(text.contains('[') && text.contains(']'), "expand raised without a group");
  }

  // HexToBytes: the trimmed text's pairs, read in either case.
  int first = 0, last = int(text.size()) - 1;
  while (first <= last && uint8_t(text[first]) <= ' ')
    ++first;
  while (last >= first && uint8_t(text[last]) <= ' ')
    --last;
  const QByteArray trimmed = text.mid(first, last - first + 1);
  const QByteArray pairs = trimmed.left(trimmed.size() & ~1);
  bool allHex = true;
  for (char c : pairs)
    allHex = allHex && IsHex(c);
  try {
    QByteArray out = HexToBytes(text);
    Check(allHex, "HexToBytes accepted a non-hex pair");
    Check(UpperHex(out) == pairs.toUpper(), "HexToBytes bytes");
  } catch (const ConvertError&) {
    Check(!allHex, "HexToBytes raised on valid hex");
  }

  // HexToBuff: no trimming; the size is fixed before reading, zeros after a bad pair.
  MyBuff buff{1, 2, 3};
  const QByteArray even = text.left(text.size() & ~1);
  int bad = -1;
  for (int k = 0; k < even.size(); k += 2)
    if (!IsHex(even[k]) || !IsHex(even[k + 1])) {
      bad = k / 2;
      break;
    }
  bool raised = false;
  try {
    HexToBuff(text, buff);
  } catch (const ConvertError&) {
    raised = true;
  }
  Check(raised == (bad >= 0), "HexToBuff raise");
  Check(buff.size() == size_t(text.size() / 2), "HexToBuff size");
  const int good = bad >= 0 ? bad : int(buff.size());
  QByteArray got(reinterpret_cast<const char*>(buff.data()), int(buff.size()));
  Check(UpperHex(got.left(good)) == even.left(2 * good).toUpper(), "HexToBuff bytes");
  for (size_t k = size_t(good); k < buff.size(); ++k)
    Check(buff[k] == 0, "HexToBuff zero fill");
}

void FuzzNumbers(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const int index = int(int8_t(data[0])) % 8; // -7 .. 7, off both ends too
  const int width = data[1] % 7;              // 0 .. 6; 1..4 are the real sizes
  const bool little = data[2] & 1;
  // A heap copy of exactly the payload, so reads past its end are caught.
  MyBuff buff(data + 3, data + size);
  const bool holds4 = index >= 0 && size_t(index) + 4 <= buff.size();

  int before = Prompts.Shown;
  BuffToInt32(buff, index, width, little);
  const bool holds = index >= 0 && size_t(index) + size_t(width) <= buff.size();
  const bool shouldWarn = width >= 1 && width <= 4 && !holds;
  Check(Prompts.Shown - before == (shouldWarn ? 1 : 0), "BuffToInt32 warning");

  before = Prompts.Shown;
  float f = BuffToSingle(buff, index, little);
  const int warned = Prompts.Shown - before;
  Check(warned <= 1, "BuffToSingle warns once");
  if (!holds4) Check(warned == 1 && f == -100000.0f, "BuffToSingle short buffer");
  if (warned == 0) Check(std::isfinite(f), "BuffToSingle gives a number");

  // Hex text round trip of a 64-bit value.
  uint64_t v = 0;
  if (!buff.empty()) std::memcpy(&v, buff.data(), std::min<size_t>(8, buff.size()));
  const QString hex = HexText(int64_t(v), 0);
  Check(hex.size() % 2 == 0 && hex.toUpper() == hex, "HexText form");
  Check(hex.toULongLong(nullptr, 16) == v, "HexText value");
  Check(HexText(int64_t(v), width + 1).size() == width + 1, "HexText width");
  const int count = width % 5;
  const int wholeBytes = int(HexText(int32_t(v), 0).size()) / 2;
  Check(IntToBits(int32_t(v), count).size() == 8 * (count ? count : wholeBytes),
        "IntToBits length");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The warnings go through the prompter; count each one.
  return StartCounting(argc, argv, Prompts);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReaders(QByteArray(reinterpret_cast<const char*>(data), int(size)));
  FuzzNumbers(data, size);
  return 0;
}
