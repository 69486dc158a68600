#pragma once
// Shared test fixtures: a private ports folder and app folder per test, and a
// recorder that answers the program's dialogs.
#include "serial/LinkTimings.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Points QUILLMAW_PORTS_DIR at a fresh folder, AppFolder at another (it holds
// the portable marker, so AppFolder stays there however often the program
// starts in a test) and the
// lock-file folders at a third, so that lock files other programs on the
// machine leave in the system folders decide nothing here, and starts from a
// fresh connection state; restores the dialog observer, the error reporter,
// the flash time and the lock folders at the end.
class QuillmawTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  QString PortsDir() const;
  QString AppDir() const;
  // The one folder whose lock files count during the test.
  QString LockDir() const;
  // A fake program path inside AppDir, for the program folder.
  QString ProgramPath() const;

  // Every dialog and error report, in order, as "Kind: text".
  QStringList Dialogs;
  QStringList Errors;
  // Answer for the next dialogs: the function gets kind and text and returns the
  // button (1/2), 0 for OK, -1 for closing. Default: OK / second button.
  std::function<int(const QString& kind, const QString& text)> Answer;

  // The waits of the links the test makes: quick, unless the test is about a wait.
  TLinkTimings Timings = kQuickTimings;

private:
  std::unique_ptr<QTemporaryDir> FPorts;
  std::unique_ptr<QTemporaryDir> FApp;
  std::unique_ptr<QTemporaryDir> FLocks;
  QStringList FSavedLockFolders;
};

// While it lives, no file of the process may grow beyond maxBytes: a write past
// that fails with EFBIG, as on a full disk (SIGXFSZ is ignored meanwhile).
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(long maxBytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  unsigned long FOldSoft = 0;
  void (*FOldHandler)(int) = nullptr;
};

// Pumps the event queue for ms milliseconds.
void PumpFor(int ms);
// Pumps until pred() holds or ms pass; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int ms);

class TApdComPort;
// Takes the port's events for ms milliseconds, as a wait of the program does.
void DriveFor(TApdComPort& port, int ms);
// Takes the port's events until pred() holds or ms pass; returns pred().
bool DriveUntil(TApdComPort& port, const std::function<bool()>& pred, int ms);
