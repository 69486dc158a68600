#pragma once
// A plain POSIX host on the simulator's port, and a fixture with a private ports folder.
#include "SimStart.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

constexpr char kAck = 0x06;
constexpr char kEot = 0x04;
constexpr int kQuietMs = 250;  // long enough to be sure nothing more comes
constexpr int kReplyMs = 2000; // generous: ctest runs many processes at once

// A download-mode block read: "R", the address in three bytes, the count.
QByteArray BlockRequest(uint32_t addr, uint8_t count);
// A handbox of the model, in command mode or already in download mode.
SimConfig Model(const char* key, bool download = false);

class SimHost {
public:
  explicit SimHost(const QString& path, int baud = 9600);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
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
  int m_fd = -1;
};

class SimTest : public ::testing::Test {
protected:
  // Starts a simulator in this test's own ports folder and opens a host on it.
  HandboxSim& StartSim(SimConfig config = SimConfig());
  SimHost& Host() { return *m_host; }
  QString PortsDir() const { return m_dir.path(); }

  QTemporaryDir m_dir;
  std::unique_ptr<HandboxSim> m_sim;
  std::unique_ptr<SimHost> m_host;
};
