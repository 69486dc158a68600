// Hex and number helpers, and the version line.
#include "PromptTest.h"

#include "platform/Guard.h"
#include "util/StdFuncsMisc.h"
#include "util/VersionText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <clocale>
#include <cmath>
#include <functional>

namespace {

// Runs the text, number and version helpers through tables of worked examples and compares the
// results as text or numbers. Byte results pass through the Hex overloads, so a failed row prints
// digits instead of raw bytes. The tests on this fixture also read Dialogs, which holds the
// messages raised so far in order, so they check what a helper tells the user as well as what it
// returns. The locale test changes state of the whole process and puts it back itself before it
// ends.
class StdFuncsTest : public PromptTest {};

// toHex writes two lower-case digits for each byte, so a zero byte shows as 00 and no bytes give
// an empty string.
QString Hex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex().toUpper());
}

QString Hex(const MyBuff& buff) {
  // The explicit size carries zero bytes across; without it the text would end at the first one.
  return Hex(QByteArray(reinterpret_cast<const char*>(buff.data()), int(buff.size())));
}

struct TextCase {
  const char* Name;
  // Runs when the loop reaches the row, not while the table is built.
  std::function<QString()> Call;
  QString Expected;
};

} // namespace

// The worked examples and edge cases of the text helpers; byte results as hex.
TEST_F(StdFuncsTest, ConversionExamples) {
  // Width 0 means whole bytes: 123h has three digits and becomes 0123. Any other width pads with
  // zeros or cuts from the left, so 12345h at 4 gives 2345, and -1 at 20 gives four zeros before
  // its sixteen F digits. IntToBits counts bytes: 12345h at 2 leaves 2345h. Only a bracket holding
  // exactly two characters is expanded: in [[41]] the inner one becomes 41h, the letter A, and the
  // outer pair stays. The raw-byte row passes its length, 6, because its text starts with a zero
  // byte.
  const std::vector<TextCase> cases = {
      {"HexText 8000h w6", [] { return HexText(0x8000, 6); }, "008000"},
      {"HexText 12345h w4 keeps last digits", [] { return HexText(0x12345, 4); }, "2345"},
      {"HexText -1 w4", [] { return HexText(-1, 4); }, "FFFF"},
      {"HexText -1 w20 zero-filled", [] { return HexText(-1, 20); }, "0000FFFFFFFFFFFFFFFF"},
      {"HexText 8000h w2", [] { return HexText(0x8000, 2); }, "00"},
      {"HexText 0 w0", [] { return HexText(0, 0); }, "00"},
      {"HexText 5 w0", [] { return HexText(5, 0); }, "05"},
      {"HexText 1Fh w0", [] { return HexText(0x1F, 0); }, "1F"},
      {"HexText 100h w0", [] { return HexText(0x100, 0); }, "0100"},
      {"HexText 123h w0", [] { return HexText(0x123, 0); }, "0123"},
      {"HexText abcdeh w0 upper case", [] { return HexText(0xabcde, 0); }, "0ABCDE"},
      {"HexText -2 w0", [] { return HexText(-2, 0); }, "FFFFFFFFFFFFFFFE"},
      {"ByteHex 0 w0", [] { return ByteHex(0, 0); }, "00"},
      {"ByteHex 0Ah w0", [] { return ByteHex(0x0A, 0); }, "0A"},
      {"ByteHex FFh w4", [] { return ByteHex(0xFF, 4); }, "00FF"},
      {"ByteToBits 1Ah", [] { return ByteToBits(0x1A); }, "00011010"},
      {"ByteToBits 80h", [] { return ByteToBits(0x80); }, "10000000"},
      {"IntToBits 1Ah x1", [] { return IntToBits(0x1A, 1); }, "00011010"},
      {"IntToBits 0102h x2", [] { return IntToBits(0x0102, 2); }, "0000000100000010"},
      {"IntToBits 12345h x2 keeps low 16 bits", [] { return IntToBits(0x12345, 2); },
       "0010001101000101"},
      {"IntToBits 123h x0 whole bytes", [] { return IntToBits(0x123, 0); }, "0000000100100011"},
      {"IntToBits -1 x4", [] { return IntToBits(-1, 4); }, QString(32, '1')},
      {"Expand R[1F][80][00][80]", [] { return Hex(ExpandHexBrackets("R[1F][80][00][80]")); },
       "521F800080"},
      {"Expand lower case digits", [] { return Hex(ExpandHexBrackets("[1f][aB]")); }, "1FAB"},
      {"Expand [0100] unchanged", [] { return Hex(ExpandHexBrackets("[0100]")); },
       Hex(QByteArray("[0100]"))},
      {"Expand A[B] unchanged", [] { return Hex(ExpandHexBrackets("A[B]")); },
       Hex(QByteArray("A[B]"))},
      {"Expand unclosed R[1F", [] { return Hex(ExpandHexBrackets("R[1F")); },
       Hex(QByteArray("R[1F"))},
      {"Expand nested [[41]]", [] { return Hex(ExpandHexBrackets("[[41]]")); },
       Hex(QByteArray("[A]"))},
      {"Expand keeps raw bytes", [] { return Hex(ExpandHexBrackets(QByteArray("\0[00]\xff", 6))); },
       "0000FF"},
      {"HexToBytes blank 4142 blank", [] { return Hex(HexToBytes(" 4142 ")); }, "4142"},
      {"HexToBytes controls trimmed", [] { return Hex(HexToBytes("\r\n\t4a4B\x01")); }, "4A4B"},
      {"HexToBytes 414 odd", [] { return Hex(HexToBytes("414")); }, "41"},
      {"HexToBytes 00 is a byte", [] { return QString::number(HexToBytes("00").size()); }, "1"},
      {"HexToBytes empty", [] { return Hex(HexToBytes("")); }, ""},
      {"HexToBytes one char", [] { return Hex(HexToBytes(" 4 ")); }, ""},
      {"HexToBuff C15D3C0C", [] { return Hex(HexToBuff("C15D3C0C")); }, "C15D3C0C"},
      {"HexToBuff odd last ignored", [] { return Hex(HexToBuff("41f")); }, "41"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Call(), c.Expected) << c.Name;
  EXPECT_TRUE(Dialogs.isEmpty());
}

// A malformed pair is the caller's problem: the readers raise, never warn.
TEST_F(StdFuncsTest, MalformedHexRaisesConversionError) {
  // Two characters between brackets count as a pair even when they are no digits, so [4G] raises
  // while [0100] in the examples stays as text. HexToBuff meets the blank of " 41" as half of its
  // first pair; HexToBytes trims the ends first and objects only to blanks further in.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"Expand [zz]", [] { ExpandHexBrackets("R[zz]"); }},
      {"Expand [4G]", [] { ExpandHexBrackets("[4G]"); }},
      {"Expand [ 1]", [] { ExpandHexBrackets("[ 1]"); }},
      {"HexToBytes zz", [] { HexToBytes("41zz"); }},
      {"HexToBytes inner blank", [] { HexToBytes("4 42"); }},
      {"HexToBytes sign", [] { HexToBytes("-1"); }},
      {"HexToBuff leading blank, no trimming", [] { HexToBuff(" 41"); }},
  };
  for (const auto& c : cases)
    EXPECT_THROW(c.second(), ConvertError) << c.first;
  EXPECT_TRUE(Dialogs.isEmpty());
}

// A handbox pads its replies with blanks and control characters; bytes above
// 7Fh (a degree sign, a firmware's own letters) are text and stay.
TEST(TrimControls, OnlyBlanksAndControlsComeOffTheEnds) {
  // Replies holding a zero byte give their length, or the literal would end there. The \x7f
  // literals are split before the A because A is a hex digit and would be read into the escape.
  const struct {
    const char* Name;
    QByteArray Reply;
    QByteArray Trimmed;
  } cases[] = {
      {"nothing to trim", "Autostar", "Autostar"},
      {"blanks, CR and LF", "  Autostar\r\n", "Autostar"},
      {"NUL and tab before", QByteArray("\0\tLX200GPS", 10), "LX200GPS"},
      {"inner blanks stay", " 43Eg  Apr 03 ", "43Eg  Apr 03"},
      {"only controls", QByteArray("\r\n\0 ", 4), ""},
      {"empty", "", ""},
      {"DEL is no control here",
       "\x7f"
       "A"
       "\x7f",
       "\x7f"
       "A"
       "\x7f"},
      {"high bytes stay",
       "\xdf"
       "RCX"
       "\xff",
       "\xdf"
       "RCX"
       "\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrimControls(c.Reply), c.Trimmed) << c.Name;
}

TEST_F(StdFuncsTest, HexToBuffKeepsSizeAndZeroesAfterBadPair) {
  // Seven nonzero bytes, longer than the five that the text yields, so a leftover size or value
  // would show.
  MyBuff buff{9, 9, 9, 9, 9, 9, 9};
  EXPECT_THROW(HexToBuff("4142zz4344", buff), ConvertError);
  // Ten digits size the buffer to five bytes before the bad pair raises. 41 and 42 are in by then;
  // the rest stays zero, though 43 and 44 are valid.
  EXPECT_EQ(Hex(buff), "4142000000");

  HexToBuff("7F", buff); // emptied first, not overwritten in place
  EXPECT_EQ(Hex(buff), "7F");
}

TEST_F(StdFuncsTest, BuffToInt32Table) {
  struct Case {
    MyBuff Buff;
    // Size counts bytes, starting at Index.
    int Index, Size;
    // True when the least significant byte comes first.
    bool Little;
    int32_t Expected;
  };
  // The top bit of the bytes read is the sign, whatever the size. FF FE is FFFEh, 65534 - 65536 =
  // -2; with the low byte first it is FEFFh, 65279 - 65536 = -257. Three bytes work alike: 800000h
  // is 8388608 - 16777216 = -8388608.
  const std::vector<Case> cases = {
      {{0xFF, 0xFE}, 0, 2, false, -2},
      {{0xFF, 0xFE}, 0, 2, true, -257},
      {{0x00, 0x00, 0x80}, 0, 3, true, -8388608},
      {{0x80, 0x00, 0x00}, 0, 3, false, -8388608},
      {{0x7F, 0xFF, 0xFF}, 0, 3, false, 8388607},
      {{0x12, 0x34, 0x56}, 0, 3, true, 0x563412},
      {{0xFF}, 0, 1, false, -1},
      {{0x7F}, 0, 1, true, 127},
      {{0x12, 0x34, 0x56, 0x78}, 0, 4, false, 0x12345678},
      {{0x12, 0x34, 0x56, 0x78}, 0, 4, true, 0x78563412},
      {{0x80, 0x00, 0x00, 0x00}, 0, 4, false, INT32_MIN},
      {{0xAA, 0x01, 0x02}, 1, 2, false, 0x0102},
      {{0xAA, 0x01, 0x02}, 1, 2, true, 0x0201},
      {{0x01, 0x02}, 0, 0, false, 0}, // sizes outside 1..4 give 0
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 0, 5, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuffToInt32(c.Buff, c.Index, c.Size, c.Little), c.Expected)
        << Hex(c.Buff).toStdString() << " @" << c.Index << " size " << c.Size << " le " << c.Little;
  // Covers the rows of size 0 and 5 too: a size out of range gives 0 silently, unlike a buffer
  // that is too short.
  EXPECT_TRUE(Dialogs.isEmpty());
}

// Too few bytes: one warning over the main window, result 0, nothing read
// beyond the buffer. The warning shows the four bytes from index, 00 where the
// buffer has none.
TEST_F(StdFuncsTest, BuffToInt32WarnsWhenBufferTooShort) {
  const MyBuff buff{0xAA, 0xBB};
  EXPECT_EQ(BuffToInt32(buff, 1, 2, false), 0);
  EXPECT_EQ(BuffToInt32(buff, -1, 1, true), 0);
  EXPECT_EQ(BuffToInt32(MyBuff{}, 0, 4, false), 0);
  // The bytes are listed in buffer order even when the call asks for little endian. From index -1
  // the positions are -1 to 2, of which only 0 and 1 exist: 00 AA BB 00.
  EXPECT_EQ(Dialogs, QStringList({"Show: Warning, could not convert BB000000 to Int32",
                                  "Show: Warning, could not convert 00AABB00 to Int32",
                                  "Show: Warning, could not convert 00000000 to Int32"}));
}

TEST_F(StdFuncsTest, BuffToSingle) {
  // C15D3C0Ch has the sign set, exponent 130 - 127 = 3 and fraction 0.728395, so -1.728395 * 8 =
  // -13.82716. The tolerance is there because that decimal is rounded.
  EXPECT_NEAR(BuffToSingle({0xC1, 0x5D, 0x3C, 0x0C}, 0, false), -13.82716, 5e-6);
  EXPECT_NEAR(BuffToSingle({0x00, 0x0C, 0x3C, 0x5D, 0xC1}, 1, true), -13.82716, 5e-6);
  EXPECT_EQ(BuffToSingle({0x3F, 0x80, 0x00, 0x00}, 0, false), 1.0f);
  // The smallest subnormal must come through exactly, not flushed to zero.
  EXPECT_EQ(BuffToSingle({0x00, 0x00, 0x00, 0x01}, 0, false), std::ldexp(1.0f, -149));
  // Quiet NaN and infinities read as 0 without a message.
  EXPECT_EQ(BuffToSingle({0x7F, 0xC0, 0x00, 0x00}, 0, false), 0.0f);
  EXPECT_EQ(BuffToSingle({0x00, 0x00, 0x80, 0x7F}, 0, true), 0.0f);
  EXPECT_EQ(BuffToSingle({0xFF, 0x80, 0x00, 0x00}, 0, false), 0.0f);
  EXPECT_TRUE(Dialogs.isEmpty());

  // A signalling NaN cannot be loaded; short buffers cannot be read. The
  // warning lists the bytes least significant first.
  EXPECT_EQ(BuffToSingle({0x7F, 0x80, 0x00, 0x01}, 0, false), -100000.0f);
  // -100000 marks a failed read. Missing bytes count as 00 in the place they would have had: 01 02
  // 03 read big endian is 01020300h, listed from its low end as 00030201.
  EXPECT_EQ(BuffToSingle({0x01, 0x02, 0x03}, 0, false), -100000.0f);
  EXPECT_EQ(BuffToSingle({0x01, 0x02, 0x03}, 0, true), -100000.0f);
  EXPECT_EQ(BuffToSingle({0x01, 0x02, 0x03, 0x04}, 2, false), -100000.0f);
  EXPECT_EQ(Dialogs, QStringList({"Show: Warning, could not convert 0100807F to Single",
                                  "Show: Warning, could not convert 00030201 to Single",
                                  "Show: Warning, could not convert 01020300 to Single",
                                  "Show: Warning, could not convert 00000403 to Single"}));
}

TEST_F(StdFuncsTest, VersionLineOfRunningProgram) {
  EXPECT_EQ(FileVersionText(""), QStringLiteral(QUILLMAW_FILE_VERSION)); // the two agree
  // A version that is given comes back as it stands, even when it is not four numbers.
  EXPECT_EQ(FileVersionText("2.7b"), "2.7b");

  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const QString line = GetVersionInfo();
  // Only the start is compared, since the time that follows depends on the program file.
  EXPECT_TRUE(line.startsWith(name + "  Ver: 2.6.0.0   Created ")) << line.toStdString();
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The stamp is day/month/year with "/" and a 24-hour time, whatever locale the
// user runs under: the environment and Qt's default locale both changed.
TEST_F(StdFuncsTest, VersionLineIsTheSameUnderEveryLocale) {
  const QString path = AppDir() + "/Harvix.exe";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  // Written out before the time is set; a later write would move the modification time again.
  f.flush();
  // Day 5 and month 3 would show a swapped order, hour 14 a 12-hour clock, and the single digits a
  // lost leading zero. The line's "Created" shows this modification time.
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
                            QFileDevice::FileModificationTime));
  f.close();

  const QLocale saved;
  const QByteArray savedAll = qgetenv("LC_ALL"), savedLang = qgetenv("LANG");
  // Copied into a string, because later setlocale calls may overwrite the text returned here.
  const std::string savedC = std::setlocale(LC_ALL, nullptr);
  const std::string expected = "Harvix.exe  Ver: 2.6.0.0   Created 05/03/2024 14:07:09";
  // The running program's time is not known beforehand, so only the shape of its stamp is checked.
  const QRegularExpression stamp("   Created \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$");
  for (const char* name : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(name);
    qputenv("LC_ALL", name);
    qputenv("LANG", name);
    std::setlocale(LC_ALL, name); // where installed; the C library's view otherwise stays
    // Cuts the encoding off: de_DE.UTF-8 becomes de_DE, and C stays C.
    QLocale::setDefault(QLocale(QString::fromLatin1(name).section('.', 0, 0)));
    EXPECT_EQ(GetVersionInfoFor(path, "2.6.0.0").toStdString(), expected);
    // An empty version falls back to the built-in one, so the line is the same.
    EXPECT_EQ(GetVersionInfoFor(path, "").toStdString(), expected);
    const QString running = GetVersionInfo();
    EXPECT_TRUE(stamp.match(running).hasMatch()) << running.toStdString();
  }
  // The checks in the loop are EXPECTs, which do not leave the test, so a failed one still gets
  // here.
  QLocale::setDefault(saved);
  std::setlocale(LC_ALL, savedC.c_str());
  auto restore = [](const char* var, const QByteArray& value) {
    // A null value means the variable was not set, which differs from set but empty.
    if (value.isNull())
      qunsetenv(var);
    else
      qputenv(var, value);
  };
  restore("LC_ALL", savedAll);
  restore("LANG", savedLang);
  EXPECT_TRUE(Dialogs.isEmpty());
}

TEST_F(StdFuncsTest, VersionLineFailureShowsOneMessage) {
  // Without the file even the version passed in is dropped from the result.
  EXPECT_EQ(GetVersionInfoFor(AppDir() + "/gone.exe", "2.6.0.0"), "Ver Unknown");
  EXPECT_EQ(Dialogs, QStringList({"Plain: GetVersionInfo Failed"}));
}
