/*
 * Converts between hex texts, bit texts, raw bytes and numbers. The functions that read hex text
 * all decode through HexPair, which throws on a bad digit, so their callers must be ready for
 * ConvertError. The two that assemble numbers from a buffer instead warn through PromptMessage and
 * return a fixed value. IntToBits chains the helpers: number to hex, hex pairs to bytes, bytes to
 * bits.
 */
#include "util/StdFuncsMisc.h"

#include "platform/Guard.h"
#include "util/Prompter.h"

#include <cstring>

namespace {

// ---- Texts -------------------------------------------------------------------
const char* const kNotIntegerFmt = "'%1' is not a valid integer value";
const char* const kWarnConvert = "Warning, could not convert ";
const char* const kToInt32 = " to Int32";
const char* const kToSingle = " to Single";

constexpr float kSingleFailed = -100000.0f;

// ---- Hex digits ----------------------------------------------------------------
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two characters read as one hexadecimal byte; anything else is a conversion error.
uint8_t HexPair(char hi, char lo) {
  int h = HexDigit(hi);
  int l = HexDigit(lo);
  if (h < 0 || l < 0) {
    const char pair[2] = {hi, lo};
    // The length is passed because pair has no terminating zero.
    throw ConvertError(QString(kNotIntegerFmt).arg(QString::fromLatin1(pair, 2)));
  }
  // For example "1F" gives 1 * 16 + 15 = 31.
  return static_cast<uint8_t>(h * 16 + l);
}

// The byte at index i, or 0 where the buffer has none (for the warnings).
uint8_t ByteOrZero(const MyBuff& buff, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(buff.size())) return 0;
  return buff[static_cast<size_t>(i)];
}

bool HoldsBytes(const MyBuff& buff, int index, int count) {
  // The sum is taken in 64 bits, as an index near the int maximum plus count would overflow an
  // int.
  return index >= 0 && static_cast<int64_t>(index) + count <= static_cast<int64_t>(buff.size());
}

} // namespace

// ---- Text and number helpers ------------------------------------------------

QString HexText(int64_t value, int width) {
  // A negative value is its 64-bit two's complement.
  QString digits = QString::number(static_cast<uint64_t>(value), 16).toUpper();
  // A positive width is exact: short texts get leading zeros and long ones lose their high digits,
  // so 0x1234 at width 3 gives "234".
  if (width > 0) {
    if (digits.size() < width) return digits.rightJustified(width, QLatin1Char('0'));
    return digits.right(width);
  }
  // Without a width the digits are made even, so that the text splits into whole bytes: 0xABC
  // becomes "0ABC".
  if (digits.size() % 2 != 0) digits.prepend(QLatin1Char('0'));
  return digits;
}

QString ByteHex(uint8_t value, int width) {
  return HexText(value, width);
}

QByteArray ExpandHexBrackets(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  const int n = text.size();
  int i = 0;
  while (i < n) {
    // Only a '[' with a ']' exactly three places on is a group: "A[0D]B" becomes A, byte 13, B. In
    // "[123]" or an unfinished "[0D" the bracket is copied as plain text.
    if (text[i] == '[' && i + 3 < n && text[i + 3] == ']') {
      out.append(static_cast<char>(HexPair(text[i + 1], text[i + 2])));
      i += 4;
    } else {
      out.append(text[i]);
      ++i;
    }
  }
  return out;
}

QByteArray HexToBytes(const QByteArray& text) {
  // Blanks and control characters at either end do not count.
  int first = 0;
  int last = text.size() - 1;
  while (first <= last && static_cast<uint8_t>(text[first]) <= ' ')
    ++first;
  while (last >= first && static_cast<uint8_t>(text[last]) <= ' ')
    --last;
  const int len = last - first + 1;
  QByteArray out;
  out.reserve(len / 2);
  // An odd digit at the end is dropped: "0A1" gives the single byte 0A. Blanks between pairs are
  // not skipped, so "0A 1B" raises on the pair " 1".
  for (int k = 0; k + 1 < len; k += 2)
    out.append(static_cast<char>(HexPair(text[first + k], text[first + k + 1])));
  return out;
}

QByteArray TrimControls(const QByteArray& bytes) {
  int first = 0, last = bytes.size();
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // trimmed as blanks.
  while (first < last && static_cast<uchar>(bytes.at(first)) <= ' ')
    ++first;
  while (last > first && static_cast<uchar>(bytes.at(last - 1)) <= ' ')
    --last;
  return bytes.mid(first, last - first);
}

QString ByteToBits(uint8_t value) {
  QString bits;
  bits.reserve(8);
  for (int b = 7; b >= 0; --b)
    bits.append((value >> b) & 1 ? QLatin1Char('1') : QLatin1Char('0'));
  return bits;
}

QString IntToBits(int32_t value, int count) {
  // Count is in bytes, so -1 with count 1 gives "FF" and eight ones. With count 0 or less the
  // length follows the value: 5 gives 8 bits, a negative number 64.
  const QString hex = HexText(value, count > 0 ? 2 * count : 0);
  QString bits;
  for (int k = 0; k + 1 < hex.size(); k += 2)
    bits += ByteToBits(HexPair(hex[k].toLatin1(), hex[k + 1].toLatin1()));
  return bits;
}

void HexToBuff(const QByteArray& text, MyBuff& buff) {
  buff.clear();
  // Sized and zeroed before decoding, which is what leaves a defined buffer if HexPair throws
  // midway. Unlike HexToBytes, nothing is trimmed from the ends.
  buff.resize(static_cast<size_t>(text.size() / 2), 0);
  for (size_t k = 0; k < buff.size(); ++k)
    buff[k] = HexPair(text[static_cast<int>(2 * k)], text[static_cast<int>(2 * k + 1)]);
}

MyBuff HexToBuff(const QByteArray& text) {
  MyBuff buff;
  HexToBuff(text, buff);
  return buff;
}

int32_t BuffToInt32(const MyBuff& buff, int index, int size, bool littleEndian) {
  // A size outside 1 to 4 returns 0 without a warning.
  if (size < 1 || size > 4) return 0;
  if (!HoldsBytes(buff, index, size)) {
    // The value was never assembled: show the four bytes from index as they lie
    // in the buffer, 00 where it has none.
    QString shown;
    for (int k = 0; k < 4; ++k)
      shown += ByteHex(ByteOrZero(buff, int64_t(index) + k));
    PromptMessage(kWarnConvert + shown + kToInt32);
    return 0;
  }
  const uint8_t* p = buff.data() + index;
  uint32_t v = 0;
  for (int k = 0; k < size; ++k) {
    // Bytes are taken from the most significant down, whichever end of the field that is.
    uint8_t b = littleEndian ? p[size - 1 - k] : p[k];
    v = (v << 8) | b;
  }
  // Sign-extend from the top bit of the most significant byte.
  const int shift = 32 - 8 * size;
  // The value's top bit is moved to bit 31 and shifted back with its sign: bytes FF FE,
  // big-endian, give 0xFFFE, then 0xFFFE0000, then -2.
  return static_cast<int32_t>(v << shift) >> shift;
}

float BuffToSingle(const MyBuff& buff, int index, bool littleEndian) {
  auto byteAt = [&](int k) { // k = 0 is the most significant byte
    return ByteOrZero(buff, int64_t(index) + (littleEndian ? 3 - k : k));
  };
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k)
    bits = (bits << 8) | byteAt(k);

  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint32_t mantissa = bits & 0x7FFFFF;
  const bool quietNaNBit = (mantissa & 0x400000) != 0;
  // A signalling NaN has all exponent bits set, a nonzero mantissa and the mantissa's top bit
  // clear. It is reported like a field that runs past the buffer.
  const bool signalling = exponent == 0xFF && mantissa != 0 && !quietNaNBit;
  if (!HoldsBytes(buff, index, 4) || signalling) {
    QString shown;
    for (int k = 3; k >= 0; --k)
      shown += ByteHex(byteAt(k)); // least significant first
    PromptMessage(kWarnConvert + shown + kToSingle);
    return kSingleFailed;
  }
  if (exponent == 0xFF) return 0.0f; // infinity or quiet NaN
  float f;
  // Copying the bits reinterprets them without breaking aliasing rules: 0x3F800000 becomes 1.0.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
