#pragma once
// Text and number helpers: hex texts, bit texts and values read from byte buffers.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// ---- Text and number helpers ------------------------------------------------
// Byte strings are QByteArray; every byte value 0..255 is allowed.
using MyBuff = std::vector<uint8_t>;

QString HexText(int64_t value, int width = 0);
QString ByteHex(uint8_t value, int width = 0);
// Raises ConvertError on a bracket group whose two characters are not hex.
QByteArray ExpandHexBrackets(const QByteArray& text);
// Raises ConvertError on a pair that is not two hex digits.
QByteArray HexToBytes(const QByteArray& text);
// Blanks and control characters (every byte up to ' ') off both ends, as a
// handbox pads its replies.
QByteArray TrimControls(const QByteArray& bytes);
QString ByteToBits(uint8_t value);
QString IntToBits(int32_t value, int count);
// Raises ConvertError; the buffer keeps its size, zero after the bad pair.
void HexToBuff(const QByteArray& text, MyBuff& buff);
MyBuff HexToBuff(const QByteArray& text);
// Never raise: they warn through the prompter and return 0 / -100000.
int32_t BuffToInt32(const MyBuff& buff, int index, int size, bool littleEndian);
float BuffToSingle(const MyBuff& buff, int index, bool littleEndian);
