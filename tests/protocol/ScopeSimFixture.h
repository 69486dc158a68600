#pragma once
// A handbox simulator on a pty behind the program's real serial port and
// transactions: the fixture of the protocol and recovery tests.
#include "LogEntries.h"
#include "SimStart.h"
#include "TestSupport.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <ostream>

// Readable failure output for texts and lists of them.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

class ScopeOnSim : public QuillmawTest {
protected:
  void TearDown() override {
    if (Port) {
      try {
        Port->SetOpen(false);
      } catch (...) {
      }
    }
    Port.reset();
    Memo.reset();
    if (Sim) Sim->Stop();
    Sim.reset();
    QuillmawTest::TearDown();
  }

  // Starts a handbox of the given model as COM1 at its configured speed.
  void StartSim(SimConfig config) { ASSERT_TRUE(StartHandbox(Sim, config, PortsDir())); }
  void StartSim(const QString& model) {
    SimConfig config;
    config.Model = model;
    StartSim(config);
  }

  // Opens the port on the simulator with the timer pair; the handbox counts as
  // found, as after a search.
  void OpenPort(int baud = 9600, std::unique_ptr<ScopePort> port = nullptr) {
    Port = port ? std::move(port) : std::make_unique<ScopePort>();
    Port->SetTimings(Timings);
    Port->SetEvents(LinkEvents);
    Memo = std::make_unique<FilteredLog>();
    Port->LogMemo = Memo.get();
    InitPort(*Port, "Harvix");
    BindPortEvents(*Port);
    Port->SetComNumber(Sim->ComNumber());
    Port->SetBaud(baud);
    Port->SetOpen(true);
    ClearLog(*Port);
    CreateTimerPair(*Port);
    Port->State.ScopeFound = true;
    Port->State.PortBaud = baud;
  }

  void StartOpen(const QString& model, int baud = 9600) {
    StartSim(model);
    OpenPort(baud);
  }
  // A handbox of the model with changes to its configuration, the port opened
  // on it at the handbox's own speed.
  using SimChanges = std::function<void(SimConfig&)>;
  void StartOpen(const QString& model, const SimChanges& changes) {
    SimConfig config;
    config.Model = model;
    if (changes) changes(config);
    StartSim(config);
    if (HasFatalFailure()) return;
    OpenPort(config.Baud);
  }

  // The communication log so far, one entry a line (wrapped entries joined).
  QStringList Log() {
    RefreshLog(*Port);
    return LogEntries(Memo->Lines());
  }
  bool Logged(const QString& text) {
    for (const QString& line : Log())
      if (line.contains(text)) return true;
    return false;
  }

  // What the handbox received as commands since the last ClearCounters.
  QStringList Sent() const {
    QStringList out;
    for (const QByteArray& c : Sim->Commands())
      out << QString::fromLatin1(c);
    return out;
  }
  bool SentAny(const QString& prefix) const {
    for (const QString& c : Sent())
      if (c.startsWith(prefix)) return true;
    return false;
  }

  std::unique_ptr<HandboxSim> Sim;
  LinkEventHandler* LinkEvents = nullptr; // what the port reports to; kept by the test
  std::unique_ptr<FilteredLog> Memo;      // the port's filtered log
  std::unique_ptr<ScopePort> Port;
};

// Milliseconds a call takes.
template <typename F> qint64 Timed(F&& f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.elapsed();
}
