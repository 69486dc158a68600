#pragma once
// A plain POSIX host on the simulator's port, and a fixture with a private ports folder.
#include "SimStart.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

constexpr int kQuietMs = 250;  // long enough to be sure nothing more comes
constexpr int kReplyMs = 2000; // generous: ctest runs many processes at once

class TSimHost {
public:
  explicit TSimHost(const QString& path, int baud = 9600);
  ~TSimHost();
  TSimHost(const TSimHost&) = delete;
  TSimHost& operator=(const TSimHost&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  bool SetBaud(int baud);
  void Send(const QByteArray& bytes);
  // Reads until `count` bytes came or ms passed.
  QByteArray Read(int count, int ms = kReplyMs);
  // Reads until the reply ends with `terminator` or ms passed.
  QByteArray ReadUntil(char terminator, int ms = kReplyMs);
  // Everything that arrives within ms.
  QByteArray Collect(int ms = kQuietMs);
  QByteArray Ask(const QByteArray& cmd, int count, int ms = kReplyMs) {
    Send(cmd);
    return Read(count, ms);
  }
  QByteArray AskText(const QByteArray& cmd, int ms = kReplyMs) {
    Send(cmd);
    return ReadUntil('#', ms);
  }
  // Sends and expects silence.
  QByteArray AskSilence(const QByteArray& cmd) {
    Send(cmd);
    return Collect();
  }

private:
  QByteArray ReadWhile(int ms, const std::function<bool(const QByteArray&)>& more);
  int FFd = -1;
};

class SimTest : public ::testing::Test {
protected:
  // Starts a simulator in this test's own ports folder and opens a host on it.
  HandboxSim& StartSim(SimConfig config = SimConfig());
  TSimHost& Host() { return *FHost; }
  QString PortsDir() const { return FDir.path(); }

  QTemporaryDir FDir;
  std::unique_ptr<HandboxSim> FSim;
  std::unique_ptr<TSimHost> FHost;
};
