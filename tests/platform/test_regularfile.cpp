/*
 * Checks reading, writing and opening by name where the name may not be a regular file. The
 * fixture gives a test its own temporary folder; MakeAll fills it with the names that must be
 * refused, and kRefused pairs those names with the words expected in the error. The other tests
 * cover a link to a regular file, which a write replaces but an open refuses, and failed writes,
 * after which the old contents must still be there.
 */
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& p) {
  return QFile::encodeName(p);
}

// Reads through plain QFile, which follows links, so the result does not depend on the functions
// under test. "<absent>" keeps a file that cannot be opened apart from an empty one.
QByteArray Contents(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<absent>";
  return f.readAll();
}

// Every kind of name that must never be written through, as the tests make them.
struct NonRegular {
  const char* Name;
  const char* Kind;
};

class RegularFileTest : public ::testing::Test {
protected:
  QTemporaryDir Dir;
  QString At(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
  // An ASSERT returns from the function it stands in, which has to be void for that.
  void MakeAll() {
    ASSERT_EQ(::mkfifo(Native(At("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(Dir.path()).mkdir("folder"));
    ASSERT_EQ(::symlink("/dev/null", Native(At("to-null")).constData()), 0);
    ASSERT_EQ(::symlink(Native(At("fifo")).constData(), Native(At("to-fifo")).constData()), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = Native(At("socket"));
    // Strictly less, because strcpy also copies the ending zero: of the 108 bytes Linux has in
    // sun_path, a path may fill 107.
    ASSERT_LT(path.size(), static_cast<int>(sizeof addr.sun_path));
    std::strcpy(addr.sun_path, path.constData());
    // Binding is what creates the name in the folder; it stays there after the descriptor is
    // closed.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }
};

// Goes with MakeAll: a kind added to one needs adding to the other, and to the count of 5 entries
// at the end of the test.
const NonRegular kRefused[] = {
    {"fifo", "a FIFO"},
    {"folder", "a folder"},
    {"socket", "a socket"},
    {"to-null", "a symbolic link to a character device"},
    {"to-fifo", "a symbolic link to a FIFO"},
};

TEST_F(RegularFileTest, RefusesEveryNameThatIsNoRegularFileAndLeavesItAsItWas) {
  MakeAll();
  for (const NonRegular& c : kRefused) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(NonRegularKind(At(c.Name)), QString::fromLatin1(c.Kind));
    QString error;
    EXPECT_FALSE(WriteFileAtomically(At(c.Name), "data", &error));
    EXPECT_TRUE(error.contains(At(c.Name))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.Kind))) << error.toStdString();
    // Opening for reading neither blocks on the FIFO nor follows the links, and
    // says what is there rather than why open() failed on it.
    EXPECT_EQ(OpenRegular(At(c.Name), O_RDONLY, &error), -1);
    // The open stops at the link and cannot tell what is behind it, while NonRegularKind names the
    // target too: "to-fifo" is "a symbolic link to a FIFO" above and just "a symbolic link" here.
    const bool link = QFileInfo(At(c.Name)).isSymLink();
    EXPECT_EQ(error, link ? At(c.Name) + " is a symbolic link, not a regular file"
                          : At(c.Name) + " is " + c.Kind + ", not a regular file");
    EXPECT_FALSE(ReadRegularFile(At(c.Name)).has_value());
  }
  // lstat looks at the name itself, so a FIFO replaced by a regular file would show. /dev/null is
  // checked because a write through "to-null" would have reached it.
  struct stat st {};
  ASSERT_EQ(::lstat(Native(At("fifo")).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // Nothing of ours is left beside them.
  EXPECT_EQ(QDir(Dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            5);
}

TEST_F(RegularFileTest, ReplacesALinkToARegularFileWithoutTouchingItsTarget) {
  QFile victim(At("victim"));
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("precious");
  victim.close();
  ASSERT_EQ(::symlink(Native(At("victim")).constData(), Native(At("link")).constData()), 0);
  // An empty kind means the name may be written: a link counts by its target here, and this target
  // is regular.
  EXPECT_TRUE(NonRegularKind(At("link")).isEmpty());
  ASSERT_TRUE(WriteFileAtomically(At("link"), "new"));
  EXPECT_EQ(Contents(At("victim")), "precious");
  EXPECT_EQ(Contents(At("link")), "new");
  EXPECT_FALSE(QFileInfo(At("link")).isSymLink());
  // A link is not opened for reading either, though its target is regular.
  ASSERT_EQ(::symlink(Native(At("victim")).constData(), Native(At("link2")).constData()), 0);
  QString error;
  EXPECT_EQ(OpenRegular(At("link2"), O_RDONLY, &error), -1);
  EXPECT_TRUE(error.contains("symbolic link"));
}

TEST_F(RegularFileTest, AFailedWriteKeepsTheOldFileAndNamesTheReason) {
  ASSERT_TRUE(WriteFileAtomically(At("settings"), "old"));
  EXPECT_EQ(Contents(At("settings")), "old");
  ASSERT_TRUE(WriteFileAtomically(At("settings"), "newer"));
  EXPECT_EQ(Contents(At("settings")), "newer");
  QString error;
  // The parent folder does not exist, so the system's reason is ENOENT; the message must carry
  // both the full path and that reason.
  EXPECT_FALSE(WriteFileAtomically(At("missing/settings"), "x", &error));
  EXPECT_TRUE(error.contains(At("missing/settings"))) << error.toStdString();
  EXPECT_TRUE(error.contains(SystemErrorText(ENOENT))) << error.toStdString();
  if (::access("/dev/full", W_OK) == 0) {
    // A full disk: the temporary cannot be written, the old file stays whole.
    ASSERT_EQ(::symlink("/dev/full", Native(At("full")).constData()), 0);
    EXPECT_FALSE(WriteFileAtomically(At("full"), "x", &error));
  }
  EXPECT_EQ(ReadRegularFile(At("settings")).value_or("<none>"), "newer");
  // Absence is no failure: there is no value, and the text an earlier failed write left in error
  // must have been cleared.
  EXPECT_FALSE(ReadRegularFile(At("absent"), 10, &error).has_value());
  EXPECT_TRUE(error.isEmpty());
}

} // namespace
