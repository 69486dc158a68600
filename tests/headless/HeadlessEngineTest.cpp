// The engine side of the program under a QCoreApplication, with no display and
// no widget library: the start-up search finds the handbox among other ports,
// and the dump engine reads from it.
#include "../LogEntries.h"
#include "../SilentLine.h"
#include "RecordingPrompter.h"
#include "SimStart.h"
#include "engine/DumpRun.h"
#include "engine/PortSearch.h"
#include "engine/StatusText.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "protocol/Models.h"
#include "protocol/ScopeRead.h"
#include "protocol/ScopeRecovery.h"
#include "protocol/ScopeState.h"
#include "serial/COMPorts.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/AppPaths.h"
#include "util/Prompter.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {
constexpr int kMissingCom = 3;
constexpr int kSilentCom = 4;
constexpr int kScopeCom = 7;

// Keeps download mode, and keeps the rate: a terminal run without a flag.
class QuietRun : public DumpObserver {
public:
  QStringList Messages;
  int LastProgress = 0;
  std::function<void(int)> Progressed;
  bool CancelRequested() override { return false; }
  bool AskDownload() override { return true; }
  void OfferFasterBaud(ScopePort&) override {}
  void ShowMessage(const QString& text) override { Messages << text; }
  void SetStatus(const QString&) override {}
  void SetLabel(const QString&) override {}
  void SetProgressMax(int) override {}
  void SetProgress(int position) override {
    LastProgress = position;
    if (Progressed) Progressed(position);
  }
  void Spin(int) override {}
  void ReadingStarts() override {}
  void ReadingEnds() override {}
  void RestoreCursor() override {}
};

class HeadlessEngine : public ::testing::Test {
protected:
  void SetUp() override {
    qputenv("QUILLMAW_PORTS_DIR", Ports.path().toLocal8Bit());
    ForgetPermissionDenial();
    QFile marker(App.filePath(kPortableMarkerName));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    InitAppFolders(App.path() + "/quillmaw");
    ASSERT_EQ(AppFolder, App.path());
    SetPrompter(&Prompts);

    // A link whose device is gone, a line with no handbox, and the handbox.
    QFile::link(Ports.path() + "/gone", Ports.path() + "/COM" + QString::number(kMissingCom));
    Silent = std::make_unique<SilentLine>(Ports.path(), kSilentCom);
    SimConfig c;
    c.ComNumber = kScopeCom;
    ASSERT_TRUE(StartHandbox(Sim, c, Ports.path()));
    Port = std::make_unique<ScopePort>();
    Port->SetTimings(kQuickTimings);
    InitPort(*Port, "Headless");
    Port->LogMemo = &Memo;
    BindPortEvents(*Port);
  }
  void TearDown() override {
    if (Port) Port->SetEvents(nullptr); // a test's events may be gone already
    if (Port) Port->SetOpen(false);
    Port.reset();
    Sim.reset();
    SetPrompter(nullptr);
  }
  // The log entries that hold text, each put back together from its wrapped lines.
  QStringList LogWith(const QString& text) {
    RefreshLog(*Port);
    return LogEntries(Memo.Lines()).filter(text);
  }

  QTemporaryDir Ports, App;
  RecordingPrompter Prompts;
  FilteredLog Memo;
  std::unique_ptr<SilentLine> Silent;
  std::unique_ptr<HandboxSim> Sim;
  std::unique_ptr<ScopePort> Port;
};
} // namespace

TEST_F(HeadlessEngine, StartUpSearchFindsTheHandboxBehindTheOtherPorts) {
  PlainSearchObserver observer;
  QString selection;
  ASSERT_TRUE(FindScope(*Port, observer, selection));

  EXPECT_EQ(Port->State.Scope.ScopeModel, kModel497);
  EXPECT_EQ(Port->ComNumber(), kScopeCom);
  EXPECT_EQ(Port->Baud(), 9600);
  EXPECT_TRUE(selection.startsWith("COM7")) << selection.toStdString();
  EXPECT_TRUE(Port->State.SkipNextValidate);
  // The free line first at its own rate, then at 9600, then the handbox; the
  // missing port is never tried.
  const QStringList tries = LogWith("Try-:");
  ASSERT_EQ(tries.size(), 3) << tries.join('|').toStdString();
  EXPECT_TRUE(tries[0].contains("Try-:COM4") && tries[1].contains("Try-:COM4"));
  EXPECT_TRUE(tries[2].contains("Try-:COM7"));
  EXPECT_TRUE(LogWith("COM3").isEmpty());
  EXPECT_EQ(LogWith(" selected. Scope found").size(), 1);
  EXPECT_EQ(BuildStatusText(*Port, true), ModelStatusName(kModel497) + " on COM7 at 9600 baud");
  EXPECT_TRUE(Prompts.Seen.isEmpty()) << Prompts.Seen.join('|').toStdString();
}

// A lost handbox asks for a new search; routed, it finds the handbox again.
TEST_F(HeadlessEngine, ARoutedSearchAnswersTheRequestOfALostPort) {
  PlainSearchObserver observer;
  SearchingEvents searching(observer);
  Port->SetEvents(&searching);
  HandleLostPort(*Port);
  EXPECT_FALSE(Port->State.ScopeFound); // only wished for: the caller's next step searches
  RunWantedSearch(*Port);
  Port->SetEvents(nullptr);
  EXPECT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->State.Scope.ScopeModel, kModel497);
  EXPECT_EQ(Port->ComNumber(), kScopeCom);
}

TEST_F(HeadlessEngine, WithoutAnyFreePortTheSearchSaysSoThroughThePrompter) {
  Sim.reset(); // each takes its link with it
  Silent.reset();
  PlainSearchObserver observer;
  QString selection;
  EXPECT_FALSE(FindScope(*Port, observer, selection));
  EXPECT_FALSE(Port->State.PortValid);
  EXPECT_EQ(Prompts.Seen, QStringList{"Message: No Free Com ports found on this machine\r"
                                      "No logging will be carried out"});
}

TEST_F(HeadlessEngine, TheFoundHandboxDumpsAPage) {
  PlainSearchObserver search;
  QString selection;
  ASSERT_TRUE(FindScope(*Port, search, selection));

  DumpPlan plan;
  plan.From = plan.To = 1;
  plan.NoLog = true;
  plan.Model = Port->State.Scope.ScopeModel;
  const QString name = App.path() + "/page.bin";
  QuietRun run;
  {
    DumpFile file(name);
    QString why;
    ASSERT_TRUE(file.Create(why)) << why.toStdString();
    RunDump(*Port, plan, file, App.path() + "/page_log.txt", run);
  }
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray dump = f.readAll();
  plan.Method = DumpMethod::Download;
  QByteArray image;
  for (const DumpSpan& s : DumpSpans(plan))
    for (int i = 0; i < s.Reads * s.ReadBytes; ++i)
      image.append(char(Sim->Memory(uint32_t(s.Page) * 0x10000 + uint32_t(s.Offset + i))));
  EXPECT_EQ(dump.size(), DumpSize(plan));
  EXPECT_TRUE(dump == image);
  EXPECT_TRUE(run.Messages.isEmpty()) << run.Messages.join('|').toStdString();
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(Port->Baud(), 9600);
  EXPECT_TRUE(QFile::exists(App.path() + "/page_log.txt"));
}

// The handbox goes away in the middle of a page while another free line is
// there: the search after the loss takes that line, and the run's log, stop
// reason included, still reaches both saved files.
TEST_F(HeadlessEngine, ALostPortDuringADumpKeepsTheRunsLog) {
  PlainSearchObserver search;
  QString selection;
  ASSERT_TRUE(FindScope(*Port, search, selection));
  SearchingEvents searching(search);
  Port->SetEvents(&searching);
  LinkTimings shortReads = Port->Timings();
  shortReads.DumpReadReply = std::chrono::milliseconds(300);
  Port->SetTimings(shortReads);

  DumpPlan plan;
  plan.From = 0;
  plan.To = 1;
  plan.NoLog = true;
  plan.Model = Port->State.Scope.ScopeModel;
  QuietRun run;
  bool vanishing = false;
  run.Progressed = [&](int position) {
    if (vanishing || position < 3) return;
    vanishing = true;
    const int answered = Sim->CommandCount() + 3;
    Sim->Update([answered](SimConfig& c) { c.VanishAfter = answered; });
  };
  const QString logName = App.path() + "/lost_log.txt";
  LogDumpHeader(*Port, plan.Model);
  {
    DumpFile file(App.path() + "/lost.bin");
    QString why;
    ASSERT_TRUE(file.Create(why)) << why.toStdString();
    RunDump(*Port, plan, file, logName, run);
  }
  ASSERT_TRUE(vanishing);
  EXPECT_EQ(Port->ComNumber(), kSilentCom); // the search did take the other line

  for (const QString& name : {logName, App.path() + "/lost_log_full.txt"}) {
    SCOPED_TRACE(name.toStdString());
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList log =
        LogEntries(QString::fromLatin1(f.readAll()).replace("[20]", " ").split('\n'));
    const auto first = [&](const QString& text) {
      for (int i = 0; i < log.size(); ++i)
        if (log[i].contains(text)) return i;
      return -1;
    };
    const int header = first("   Found: \\497Dump ");
    const int page = first("Doing Page x00");
    const int stop = first("*** Error *** Dump stopped");
    EXPECT_GE(header, 0);
    EXPECT_GT(page, header);
    EXPECT_GT(stop, page);
  }
}
