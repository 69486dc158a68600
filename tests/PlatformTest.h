#pragma once
// The fixture of the platform layer's tests, and helpers every layer's tests use.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Points QUILLMAW_PORTS_DIR at a fresh folder, gives the test a folder of its
// own for files (AppDir) and makes a third the one lock-file folder, so that
// lock files other programs on the machine leave in the system folders decide
// nothing here. Resets the port layer's process-wide switches and records the
// guard's error reports; restores the lock folders at the end.
class PlatformTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  QString PortsDir() const;
  QString AppDir() const;
  // The one folder whose lock files count during the test.
  QString LockDir() const;
  // A fake program path inside AppDir, for the program folder.
  QString ProgramPath() const;

  // Every error report, in order.
  QStringList Errors;

private:
  std::unique_ptr<QTemporaryDir> m_ports;
  std::unique_ptr<QTemporaryDir> m_app;
  std::unique_ptr<QTemporaryDir> m_locks;
  QStringList m_savedLockFolders;
};

// While it lives, no file of the process may grow beyond maxBytes: a write past
// that fails with EFBIG, as on a full disk (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
  explicit FileSizeLimit(long maxBytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  unsigned long m_oldSoft = 0;
  void (*m_oldHandler)(int) = nullptr;
};

// Pumps the event queue for ms milliseconds.
void PumpFor(int ms);
// Pumps until pred() holds or ms pass; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int ms);

class ApdComPort;
// Takes the port's events for ms milliseconds, as a wait of the program does.
void DriveFor(ApdComPort& port, int ms);
// Takes the port's events until pred() holds or ms pass; returns pred().
bool DriveUntil(ApdComPort& port, const std::function<bool()>& pred, int ms);
