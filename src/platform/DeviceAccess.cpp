/*
 * Gathers who owns a device node and which groups the user is in, words advice from that, and
 * keeps one record of refused opens for the process. GatherDeviceAccess fills a DeviceAccess from
 * stat and the user database; AccessAdvice works from that struct alone and touches no system
 * call. The record is written in two separate steps, the device path by ProbeDevice and the Seen
 * flag by ProbePort, each under the same mutex.
 */
#include "platform/DeviceAccess.h"

#include <QFile>
#include <algorithm>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// What this user may open is the process's, and told once in a run: any
// thread's probe adds to the one record.
std::mutex g_DenialMutex;
PermissionDenialRecord g_Denial;

// Both bits of a mask must be set to count: mode 0640 & 060 gives 040, so a group that may only
// read is treated as shut out.
constexpr unsigned kGroupReadWrite = 060;
constexpr unsigned kOtherReadWrite = 006;
constexpr unsigned kOwnerReadWrite = 0600;

QString Octal(unsigned mode) {
  return QString("%1").arg(mode & 07777, 4, 8, QChar('0'));
}

// A uid without a database entry is shown as its number, so the advice still names an owner.
QString UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString GroupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

QStringList GroupNames(const std::vector<gid_t>& gids) {
  QStringList names;
  for (gid_t g : gids)
    names << GroupName(g);
  return names;
}
} // namespace

// The cases run from what the user can mend alone to what needs the device changed, and each
// relies on the earlier ones having failed. With mode 0660 and a group missing from UserGroups,
// the first case answers with the usermod command.
QString AccessAdvice(const DeviceAccess& a) {
  const QString device = a.Device;
  const QString user = a.User.isEmpty() ? QString("$USER") : a.User;
  QString text = QString("This user (%1) may not open %2.\r"
                         "It belongs to %3, group \"%4\", mode %5.\r")
                     .arg(user, device, a.Owner, a.Group, Octal(a.Mode));
  const bool groupMay = (a.Mode & kGroupReadWrite) == kGroupReadWrite;
  const bool othersMay = (a.Mode & kOtherReadWrite) == kOtherReadWrite;
  if (groupMay && !a.UserGroups.contains(a.Group)) {
    return text + QString("Members of \"%1\" may open it. To join that group, run:\r"
                          "    sudo usermod -aG %1 %2\r"
                          "then log out and log in again.")
                      .arg(a.Group, user);
  }
  // UserGroups is known to hold the group here, so its absence from SessionGroups means the
  // membership came after login.
  if (groupMay && !a.SessionGroups.contains(a.Group)) {
    return text + QString("You are in the group \"%1\", but this session started before you "
                          "joined it: log out and log in again.")
                      .arg(a.Group);
  }
  if (groupMay || othersMay) {
    return text + QString("Its mode lets you open it, so something else refuses: an access "
                          "control list or a security policy on %1.")
                      .arg(device);
  }
  // Only the owner may open it: no group membership helps.
  const bool ownerOnly = (a.Mode & kOwnerReadWrite) == kOwnerReadWrite;
  // Mode 0600 lands here as owner only; 0400 lacks the owner's write bit and gets the other
  // wording.
  return text + QString("%1, so joining a group does not help. Serial devices usually belong to "
                        "the group \"dialout\" with mode 0660; to give it that until it is next "
                        "made, run:\r"
                        "    sudo chgrp dialout %2 && sudo chmod 0660 %2\r"
                        "A udev rule keeps it so. A login console on this port keeps it to root: "
                        "stop that console first.")
                    .arg(ownerOnly ? QString("Only %1 may open it").arg(a.Owner)
                                   : QString("Not even its owner may write to it"),
                         device);
}

std::optional<DeviceAccess> GatherDeviceAccess(const QString& device) {
  struct stat st {};
  if (::stat(QFile::encodeName(device).constData(), &st) != 0) return std::nullopt;
  DeviceAccess a;
  a.Device = device;
  a.Owner = UserName(st.st_uid);
  a.Group = GroupName(st.st_gid);
  a.Mode = st.st_mode & 07777;
  a.User = UserName(::geteuid());

  // The call with size 0 only returns the count; a failure (-1) becomes an empty list.
  std::vector<gid_t> session(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int got = session.empty() ? 0 : ::getgroups(int(session.size()), session.data());
  session.resize(static_cast<size_t>(std::max(got, 0)));
  // POSIX leaves open whether getgroups includes the effective group, so it is added; a duplicate
  // does no harm to a contains test.
  session.push_back(::getegid());
  a.SessionGroups = GroupNames(session);

  // The database may list groups joined after this session began.
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw) {
    const QByteArray name = pw->pw_name;
    constexpr int kGroupsAtFirst = 64;
    int count = kGroupsAtFirst;
    std::vector<gid_t> listed(static_cast<size_t>(count));
    // A negative result means more than 64 groups: count then holds the number needed, and the
    // second call fills the enlarged list.
    if (::getgrouplist(name.constData(), pw->pw_gid, listed.data(), &count) < 0) {
      listed.resize(static_cast<size_t>(count));
      ::getgrouplist(name.constData(), pw->pw_gid, listed.data(), &count);
    }
    listed.resize(static_cast<size_t>(std::max(count, 0)));
    a.UserGroups = GroupNames(listed);
  } else {
    // With equal lists the advice to log in again can't come up.
    a.UserGroups = a.SessionGroups;
  }
  return a;
}

PermissionDenialRecord PermissionDenial() {
  const std::lock_guard<std::mutex> lock(g_DenialMutex);
  return g_Denial;
}

void NotePermissionDenied() {
  const std::lock_guard<std::mutex> lock(g_DenialMutex);
  g_Denial.Seen = true;
}

// The latest refusal replaces the earlier path; Seen is left as it was.
void NotePermissionDeniedDevice(const QString& device) {
  const std::lock_guard<std::mutex> lock(g_DenialMutex);
  g_Denial.Device = device;
}

void ForgetPermissionDenial() {
  const std::lock_guard<std::mutex> lock(g_DenialMutex);
  g_Denial = PermissionDenialRecord();
}
