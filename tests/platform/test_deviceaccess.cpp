// The advice for a serial device this user may not open: one case per cause.
#include "platform/DeviceAccess.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <unistd.h>

namespace {
// Fixes the device path and the user, so that a case differs only in owner, group, mode and the
// two group lists: listed is what the user database gives, session what the running login holds.
DeviceAccess Access(const QString& owner, const QString& group, unsigned mode,
                    const QStringList& listed, const QStringList& session) {
  // Values are matched by position. Owner and group share a type, as do listed and session, so a
  // swapped pair would still compile.
  return {"/dev/ttyS0", owner, group, mode, "alice", listed, session};
}
} // namespace

TEST(DeviceAccess, AdviceFitsTheOwnerGroupModeAndTheUsersGroups) {
  const struct {
    const char* Why;
    DeviceAccess Access;
    QStringList Says;    // every one of these
    QStringList NotSays; // none of these
  } cases[] = {
      {"not in the group that may open it",
       Access("root", "dialout", 0660, {"alice"}, {"alice"}),
       {"sudo usermod -aG dialout alice", "log out and log in again"},
       {"chmod"}},
      {"another group than dialout is named as it is",
       Access("root", "uucp", 0660, {"alice"}, {"alice"}),
       {"sudo usermod -aG uucp alice"},
       {"-aG dialout"}},
      {"joined, but this session began before",
       Access("root", "dialout", 0660, {"alice", "dialout"}, {"alice"}),
       {"You are in the group \"dialout\"", "log out and log in again"},
       {"usermod"}},
      {"only its owner may open it, though the user is in dialout",
       Access("root", "root", 0600, {"alice", "dialout"}, {"alice", "dialout"}),
       {"Only root may open it", "joining a group does not help",
        "sudo chgrp dialout /dev/ttyS0 && sudo chmod 0660 /dev/ttyS0"},
       {"usermod"}},
      {"the group may only read",
       Access("root", "dialout", 0640, {"alice"}, {"alice"}),
       {"Only root may open it", "sudo chmod 0660"},
       {"usermod"}},
      {"its mode allows it: something else refuses",
       Access("root", "dialout", 0660, {"alice", "dialout"}, {"alice", "dialout"}),
       {"something else refuses"},
       {"usermod", "chmod"}},
  };
  for (const auto& c : cases) {
    const QString advice = AccessAdvice(c.Access);
    // Each failure inside the loop then shows its case and the whole advice text.
    SCOPED_TRACE(std::string(c.Why) + ":\n" + advice.toStdString());
    // Every advice names the device and what decides it.
    EXPECT_TRUE(advice.startsWith("This user (alice) may not open /dev/ttyS0.\r"));
    // The mode is printed in octal, padded to three digits after a literal 0: 0640 gives "640" and
    // reads "mode 0640".
    EXPECT_TRUE(advice.contains(QString("It belongs to %1, group \"%2\", mode 0%3.")
                                    .arg(c.Access.Owner, c.Access.Group)
                                    .arg(c.Access.Mode, 3, 8, QChar('0'))));
    for (const QString& s : c.Says)
      EXPECT_TRUE(advice.contains(s)) << s.toStdString();
    // Catches advice that would not help, such as usermod for a user whom the database already
    // lists in the group.
    for (const QString& s : c.NotSays)
      EXPECT_FALSE(advice.contains(s)) << s.toStdString();
  }
}

TEST(DeviceAccess, FactsComeFromTheDiskAndTheUserDatabase) {
  EXPECT_FALSE(GatherDeviceAccess("/nonexistent/ttyS99"));
  // /dev/null stands in for a port, since its owner and mode are known without serial hardware.
  const std::optional<DeviceAccess> null = GatherDeviceAccess("/dev/null");
  // Stops the test here if there are no facts, because the lines below dereference the optional.
  ASSERT_TRUE(null);
  EXPECT_EQ(null->Owner, "root");
  // Equality holds only if Mode carries the permission bits without the file type bits that stat
  // puts in the same word.
  EXPECT_EQ(null->Mode, 0666u);
  EXPECT_FALSE(null->User.isEmpty());
  // The process runs with its own primary group at least, and the database knows it.
  EXPECT_FALSE(null->SessionGroups.isEmpty());
  EXPECT_FALSE(null->UserGroups.isEmpty());
}
