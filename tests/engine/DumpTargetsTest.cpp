/*
 * Puts one obstacle after another in a temporary folder and checks that the dump target is refused
 * with a text naming the cause; an empty text means no objection.
 */
#include "engine/DumpTargets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DumpTargets, RefusesBeforeReadingWhatTheRunCouldNotKeep) {
  QTemporaryDir dir;
  const QString name = dir.filePath("x.bin");
  EXPECT_EQ(CheckDumpTargets(name), QString());

  ASSERT_EQ(::mkfifo(QFile::encodeName(name + ".part").constData(), 0600), 0);
  EXPECT_EQ(CheckDumpTargets(name),
            QString("Cannot write %1: %1.part is a FIFO, not a regular file").arg(name));
  // Leaves the folder made next as the only obstacle.
  QFile::remove(name + ".part");

  ASSERT_TRUE(QDir(dir.path()).mkdir("x.bin"));
  EXPECT_TRUE(CheckDumpTargets(name).contains("is a folder"))
      << CheckDumpTargets(name).toStdString();

  const QString missing = dir.filePath("gone/x.bin");
  EXPECT_TRUE(CheckDumpTargets(missing).contains("No such file or directory"))
      << CheckDumpTargets(missing).toStdString();

  // Fits alone, but not once ".part.json" and a temporary's suffix are added.
  const QString longName = dir.filePath(QString(245, 'a'));
  // 245 letters plus the 10 of ".part.json" make 255, the usual limit for a name, so only the
  // temporary's suffix exceeds it.
  EXPECT_TRUE(CheckDumpTargets(longName).contains("File name too long"))
      << CheckDumpTargets(longName).toStdString();

  // Root passes permission checks, so the refusal would not occur.
  if (::geteuid() != 0) {
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(CheckDumpTargets(dir.filePath("y.bin")).contains("Permission denied"));
    // Deleting entries needs write permission on their folder, which dir's destructor relies on.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
}

} // namespace
