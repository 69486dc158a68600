// The dump engine on its own: the real port and transactions against the
// simulated handbox, no window, and an observer that records what it is shown.
#include "app/DumpRun.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeSimFixture.h"
#include "protocol/ScopeState.h"

#include <QFile>

namespace {

class TRecorder : public TDumpObserver {
public:
  bool Download = true;
  int CancelAfterProgress = -1; // cancel once this many progress positions were set
  QStringList Events;           // the calls that frame the reading, in order
  QStringList Messages;
  QStringList Statuses;
  int Progresses = 0;

  bool CancelRequested() override {
    return CancelAfterProgress >= 0 && Progresses >= CancelAfterProgress;
  }
  bool AskDownload() override {
    Events << "ask";
    return Download;
  }
  void OfferFasterBaud(TScopePort&) override { Events << "offer"; }
  void ShowMessage(const QString& text) override { Messages << text; }
  void SetStatus(const QString& text) override { Statuses << text; }
  void SetLabel(const QString& text) override {
    if (Events.isEmpty() || Events.last() != "label " + text) Events << "label " + text;
  }
  void SetProgressMax(int) override {}
  void SetProgress(int position) override {
    if (position > 0) ++Progresses;
  }
  void Spin(int) override {}
  void ReadingStarts() override { Events << "starts"; }
  void ReadingEnds() override { Events << "ends"; }
  void RestoreCursor() override { Events << "cursor"; }
};

class DumpRunTest : public ScopeOnSim {
protected:
  void Identify(SimConfig config) {
    StartSim(config);
    OpenPort();
    InitConnectionState(ProgramPath());
    ScopeFound = true;
    ValidateMount(*Port);
    ASSERT_EQ(CurrentScope.ScopeModel, kModel497);
  }
  // Runs the plan into dump.bin; returns the file's bytes.
  QByteArray Run(TDumpPlan plan) {
    plan.Model = CurrentScope.ScopeModel;
    const QString name = AppDir() + "/dump.bin";
    {
      TDumpFile file(name);
      EXPECT_TRUE(file.Create());
      RunDump(*Port, plan, file, AppDir() + "/dump_log.txt", Observer);
    }
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QByteArray Image(const TDumpPlan& plan) const {
    QByteArray out;
    for (const TDumpSpan& s : DumpSpans(plan))
      for (int i = 0; i < s.Reads * s.ReadBytes; ++i)
        out.append(char(Sim->Memory(uint32_t(s.Page) * 0x10000 + uint32_t(s.Offset + i))));
    return out;
  }
  TRecorder Observer;
};

struct TMethodCase {
  const char* Name;
  bool Download;
  int ExtPeek; // of the simulator: -1 the model's own, 0 standard peek only
  TDumpMethod Method;
  bool LowRam, LowOnly;
};

class DumpRunMethodTest : public DumpRunTest, public ::testing::WithParamInterface<TMethodCase> {};

TEST_P(DumpRunMethodTest, WritesExactlyTheLayoutOfItsPlan) {
  const TMethodCase& c = GetParam();
  SimConfig config;
  config.ExtPeek = c.ExtPeek;
  Identify(config);
  Observer.Download = c.Download;
  TDumpPlan plan;
  plan.From = plan.To = 1;
  plan.LowRam = c.LowRam;
  plan.LowOnly = c.LowOnly;
  plan.NoLog = true;
  const QByteArray dump = Run(plan);
  plan.Method = c.Method;
  EXPECT_GT(dump.size(), 0);
  EXPECT_TRUE(dump == Image(plan)) << dump.size() << " bytes";
  EXPECT_TRUE(Observer.Messages.isEmpty()) << Observer.Messages.join("|").toStdString();
  // Asked before the reading starts; the closing steps clear the label, then end.
  ASSERT_GE(Observer.Events.size(), 4);
  EXPECT_EQ(Observer.Events.first(), "ask");
  EXPECT_EQ(Observer.Events.mid(Observer.Events.size() - 3),
            QStringList({"label ", "ends", "cursor"}));
  EXPECT_EQ(Observer.Events.contains("offer"), !c.Download);
  EXPECT_TRUE(QFile::exists(AppDir() + "/dump_log.txt"));
  EXPECT_FALSE(Sim->InDownloadMode());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, DumpRunMethodTest,
    ::testing::Values(TMethodCase{"Download", true, -1, TDumpMethod::Download, true, false},
                      TMethodCase{"ExtendedPeek", false, -1, TDumpMethod::ExtendedPeek, true,
                                  false},
                      TMethodCase{"StandardPeek", false, 0, TDumpMethod::StandardPeek, true, true}),
    [](const ::testing::TestParamInfo<TMethodCase>& info) { return std::string(info.param.Name); });

// The cancel is tested before every block: the blocks begun are the ones written,
// and the handbox is taken out of download mode as at a normal end.
TEST_F(DumpRunTest, ACancelFromTheObserverStopsBeforeTheNextBlock) {
  Identify(SimConfig{});
  Observer.CancelAfterProgress = 3;
  TDumpPlan plan;
  plan.From = 0;
  plan.To = 1;
  Sim->ClearCounters();
  const QByteArray dump = Run(plan);
  plan.Method = TDumpMethod::Download;
  EXPECT_EQ(dump.size(), 4 * 256);
  EXPECT_TRUE(dump == Image(plan).left(4 * 256));
  int reads = 0;
  for (const QByteArray& c : Sim->Commands())
    reads += c.startsWith('R');
  EXPECT_EQ(reads, 8);
  EXPECT_EQ(Sim->Commands().value(Sim->Commands().size() - 1), QByteArray("I"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(Port->Baud(), 9600);
}

// Standard peek asks again for a word whose reply is lost, and stops naming the
// address when the replies stay unusable.
TEST_F(DumpRunTest, StandardPeekRetriesAWordAndStopsNamingItsAddress) {
  SimConfig config;
  config.ExtPeek = 0;
  Identify(config);
  ASSERT_FALSE(CurrentScope.ExtPeekOk);
  Observer.Download = false;
  TDumpPlan plan;
  plan.From = plan.To = 1;
  plan.NoLog = true;

  Observer.CancelAfterProgress = 20;
  Sim->ClearCounters();
  Sim->Update([](SimConfig& c) { c.DropReplyTo = 12; });
  const QByteArray dump = Run(plan);
  plan.Method = TDumpMethod::StandardPeek;
  ASSERT_GE(dump.size(), 20 * 2);
  EXPECT_TRUE(dump == Image(plan).left(dump.size()));
  EXPECT_TRUE(Observer.Messages.isEmpty()) << Observer.Messages.join("|").toStdString();
  EXPECT_TRUE(Logged("'' is not a valid integer value, retrying"));

  Observer.CancelAfterProgress = -1;
  Observer.Messages.clear();
  Sim->Update([](SimConfig& c) {
    c.DropReplyTo = 0;
    c.AnswerGarbage = true;
  });
  Run(plan);
  ASSERT_EQ(Observer.Messages.size(), 1);
  EXPECT_TRUE(Observer.Messages[0].startsWith(
      "Dump stopped: the peek at address 018000h gave 0 of 2 bytes in 3 tries."))
      << Observer.Messages[0].toStdString();
  EXPECT_TRUE(Logged("is not a valid integer value, retrying"));
  EXPECT_TRUE(Logged("*** Error *** Dump stopped: the peek at address 018000h"));
}

// A handbox that does not take download mode: the run says so, in the log too,
// and leaves an empty file.
TEST_F(DumpRunTest, NoDownloadModeIsShownAndLogged) {
  Identify(SimConfig{});
  Sim->Update([](SimConfig& c) { c.DropCommand = "\x04"; });
  TDumpPlan plan;
  plan.From = plan.To = 0;
  EXPECT_TRUE(Run(plan).isEmpty());
  EXPECT_EQ(Observer.Messages, QStringList{"Couldnt go into download mode"});
  EXPECT_TRUE(Logged("*** Error *** Couldnt go into download mode"));
}

// After download mode at a raised speed the status names the handbox as it now is:
// back in its normal mode, on the port at 9600.
TEST_F(DumpRunTest, TheStatusAfterADownloadRunShowsTheStateNow) {
  SimConfig config;
  config.Model = "497ep";
  StartSim(config);
  OpenPort();
  InitConnectionState(ProgramPath());
  ScopeFound = true;
  ValidateMount(*Port);
  ASSERT_EQ(CurrentScope.ScopeModel, 4);
  PortValid = true;
  Observer.Download = true;
  TDumpPlan plan;
  plan.From = plan.To = 0;
  Run(plan);
  ASSERT_GE(Observer.Statuses.size(), 2);
  EXPECT_EQ(Observer.Statuses.first(), "A 497EP Dnld on COM1 at 38400 baud");
  EXPECT_EQ(Observer.Statuses.last(), "Autostar 497EP on COM1 at 9600 baud");
  EXPECT_FALSE(InDownloadMode);
  EXPECT_FALSE(Sim->InDownloadMode());
}

} // namespace
