// Window placement read back from the settings file, as a user or a hostile
// hand may have left it, and the settings file itself: edited line by line and
// never read or written through anything but a regular file.
#include "PromptTest.h"
#include "platform/RegularFile.h"
#include "util/SettingsFile.h"
#include "widgets/FormStorage.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <ostream>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {
class FormStorageTest : public PromptTest {
protected:
  // Restores a fresh 300 x 200 window at (10, 20) from a section written as is.
  QRect Restore(const QByteArray& normPosLine) {
    const QString ini = AppDir() + "/Harvix.ini";
    QFile file(ini);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[TMemoForm]\nShowCmd=1\n" + normPosLine + "\n");
    file.close();
    QWidget form;
    form.move(10, 20);
    form.resize(300, 200);
    FormStorage storage(&form, "TMemoForm");
    storage.IniFileName = ini;
    storage.RestoreFormPlacement();
    return QRect(form.pos(), form.size());
  }
};

TEST_F(FormStorageTest, StoredPlacementFitsTheScreenOrIsIgnored) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GE(avail.width(), 600);
  ASSERT_GE(avail.height(), 450);
  const QRect untouched(10, 20, 300, 200);
  const QPoint origin = avail.topLeft();
  const QRect endCorner(avail.right() + 1 - 300, avail.bottom() + 1 - 200, 300, 200);
  struct {
    QByteArray Line;
    QRect Expected;
  } cases[] = {
      {"NormPos=\"100,50,600,450\"", QRect(origin + QPoint(100, 50), QSize(500, 400))},
      // Unquoted, QSettings reads it as a list.
      {"NormPos=100,50,600,450", QRect(origin + QPoint(100, 50), QSize(500, 400))},
      {"NormPos=\"0,0,2147483647,2147483647\"", avail},
      // Hanging over the far corner: moved back onto the screen whole.
      {"NormPos=" + QByteArray::number(avail.right() - 99) + "," +
           QByteArray::number(avail.bottom() - 49) + "," + QByteArray::number(avail.right() + 201) +
           "," + QByteArray::number(avail.bottom() + 151),
       endCorner},
      // Inside out, or wider than an int: no placement, and no overflow on the way.
      {"NormPos=\"500,500,-2147483648,-2147483648\"", untouched},
      {"NormPos=\"-2147483648,-2147483648,2147483647,2147483647\"", untouched},
      {"NormPos=\"100,100,100,300\"", untouched},
      {"NormPos=\"1,2,3\"", untouched},
      {"NormPos=\"a,b,c,d\"", untouched},
      {"NormPos=\"1,2,3,99999999999\"", untouched},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Restore(c.Line), c.Expected) << c.Line.toStdString();
}

// The frame counts: a window whose client area fills the screen would push its
// title bar or its bottom edge off it, as after a switch to a larger scale.
TEST(FitPlacement, TheWholeFramedWindowFitsTheFreeArea) {
  const QRect avail(0, 30, 960, 510); // a 1920x1080 screen at twice the scale, with a panel
  const QMargins frame(1, 28, 1, 1);
  struct {
    const char* Name;
    QRect Stored;
    QMargins Frame;
    bool Keep;
    QRect Expected;
  } cases[] = {
      {"fits as it is", {100, 40, 453, 400}, frame, true, {100, 40, 453, 400}},
      {"the frame's bottom below the free area",
       {100, 100, 453, 439},
       frame,
       true,
       {100, 72, 453, 439}},
      {"taller than the free area", {100, 100, 453, 900}, frame, true, {100, 30, 453, 481}},
      {"hangs over the corner", {800, 400, 453, 300}, frame, true, {505, 211, 453, 300}},
      {"above the panel", {100, 0, 453, 300}, frame, true, {100, 30, 453, 300}},
      {"no frame known yet", {100, 100, 2000, 2000}, {}, true, {0, 30, 960, 510}},
      {"off every screen: size only",
       {5000, 5000, 2000, 300},
       frame,
       false,
       {5000, 5000, 958, 300}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitPlacement(c.Stored, avail, c.Frame, c.Keep), c.Expected) << c.Name;
}

TEST(IniText, SetsOneKeyAndKeepsEveryOtherLine) {
  const QByteArray other = "; kept\n[General]\nNormPos=other\n\n";
  struct {
    const char* What;
    QByteArray Before;
    QByteArray After;
  } cases[] = {
      {"an empty file", "", "[TMemoForm]\nNormPos=\"1,2,3,4\"\n"},
      {"a new section after the others", other, other + "[TMemoForm]\nNormPos=\"1,2,3,4\"\n"},
      {"a new key after the section's last", "[TMemoForm]\nShowCmd=1\n\n[Z]\nA=b\n",
       "[TMemoForm]\nShowCmd=1\nNormPos=\"1,2,3,4\"\n\n[Z]\nA=b\n"},
      {"a key replaced where it stands, its line ending kept",
       "[TMemoForm]\r\nNormPos = \"9,9,9,9\"\r\nShowCmd=3\r\n",
       "[TMemoForm]\r\nNormPos=\"1,2,3,4\"\r\nShowCmd=3\r\n"},
      {"a last line without its newline", "[TMemoForm]\nNormPos=5,6,7,8",
       "[TMemoForm]\nNormPos=\"1,2,3,4\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QByteArray after = WithIniValue(c.Before, "TMemoForm", "NormPos", "1,2,3,4");
    EXPECT_EQ(after, c.After);
    EXPECT_EQ(IniValue(after, "TMemoForm", "NormPos"), "1,2,3,4");
  }
  // Read as QSettings writes and as a hand writes; the other section's key is not ours.
  EXPECT_EQ(IniValue(other + "[TMemoForm]\nNormPos=1,2,3,4\n", "TMemoForm", "NormPos"), "1,2,3,4");
  EXPECT_TRUE(IniValue(other, "TMemoForm", "NormPos").isNull());
  EXPECT_EQ(IniValue(WithIniValue("", "S", "K", "a\"b\\c, d"), "S", "K"), "a\"b\\c, d");
}

class SettingsFileTest : public FormStorageTest {
protected:
  void SetUp() override {
    FormStorageTest::SetUp();
    ForgetSettingsProblem();
  }
  // Opens and closes the report window's placement twice, as two reports do.
  QRect OpenAndCloseTwice(const QString& ini) {
    QWidget form;
    form.move(10, 20);
    form.resize(300, 200);
    FormStorage storage(&form, "TMemoForm");
    storage.IniFileName = ini;
    for (int i = 0; i < 2; ++i) {
      storage.RestoreFormPlacement();
      form.move(40 + i, 50);
      storage.SaveFormPlacement();
    }
    return QRect(form.pos(), form.size());
  }
  static mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
  }
};

// A settings file that is a FIFO once hung the program when the port report
// opened; one that linked to a device had the device replaced by a run as root.
TEST_F(SettingsFileTest, ANameThatHoldsNoRegularFileIsNeitherFollowedNorWritten) {
  const QString dir = AppDir();
  const auto at = [&](const char* name) { return dir + "/" + name; };
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir).mkdir("folder"));
  ASSERT_TRUE(QFile::link(at("fifo"), at("to-fifo")));
  struct TableCase {
    const char* Name;
    const char* Kind;
  };
  std::vector<TableCase> cases = {
      {"fifo", "a FIFO"}, {"to-fifo", "a symbolic link to a FIFO"}, {"folder", "a folder"}};
  // A device node of our own, so that nothing of the machine's is at stake.
  if (::mknod(QFile::encodeName(at("zero")).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
    ASSERT_TRUE(QFile::link(at("zero"), at("to-zero")));
    cases.push_back({"to-zero", "a symbolic link to a character device"});
  }
  const auto entries = [&] {
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  };
  const QStringList entriesBefore = entries();
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ForgetSettingsProblem();
    Dialogs.clear();
    const QString ini = at(c.Name);
    const mode_t before = ModeOf(ini);
    const QString target = QFileInfo(ini).symLinkTarget();
    const mode_t targetBefore = ModeOf(target);
    EXPECT_EQ(OpenAndCloseTwice(ini), QRect(41, 50, 300, 200));
    EXPECT_EQ(ModeOf(ini), before);
    EXPECT_EQ(QFileInfo(ini).symLinkTarget(), target);
    EXPECT_EQ(ModeOf(target), targetBefore);
    ASSERT_EQ(Dialogs.size(), 1) << Dialogs.join('|').toStdString();
    EXPECT_TRUE(Dialogs[0].startsWith("Show: " + ini + " is " + c.Kind + ", not a regular file\r"))
        << Dialogs[0].toStdString();
  }
  EXPECT_EQ(entries(), entriesBefore); // no temporary of ours left beside them
}

TEST_F(SettingsFileTest, AFailedSaveKeepsTheOldFileAndSaysWhyOnce) {
  const QString ini = AppDir() + "/Harvix.ini";
  const QByteArray old =
      "[Other]\nKeep=" + QByteArray(4096, 'x') + "\n[TMemoForm]\nNormPos=\"1,2,301,202\"\n";
  ASSERT_TRUE(WriteFileAtomically(ini, old));
  {
    FileSizeLimit full(1024);
    OpenAndCloseTwice(ini);
  }
  EXPECT_EQ(ReadRegularFile(ini).value_or("<none>"), old);
  ASSERT_EQ(Dialogs.size(), 1) << Dialogs.join('|').toStdString();
  EXPECT_TRUE(Dialogs[0].contains(ini)) << Dialogs[0].toStdString();
  EXPECT_TRUE(Dialogs[0].contains(SystemErrorText(EFBIG))) << Dialogs[0].toStdString();
  EXPECT_TRUE(Dialogs[0].endsWith("The report window's placement is not saved."));

  // With room again the placement is saved and the rest of the file kept.
  OpenAndCloseTwice(ini);
  const QByteArray now = ReadRegularFile(ini).value_or("<none>");
  EXPECT_TRUE(now.startsWith("[Other]\nKeep=xxx")) << now.left(40).toStdString();
  EXPECT_EQ(IniValue(now, "TMemoForm", "NormPos"), "41,50,341,250");
}
} // namespace
