// The dump engine on its own: the real port and transactions against the
// simulated handbox, no window, and an observer that records what it is shown.
#include "engine/DumpRun.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeSimFixture.h"
#include "protocol/ScopeState.h"

#include "engine/DumpChecksum.h"
#include "platform/RegularFile.h"
#include "protocol/ScopeRead.h"
#include "serial/SerialTrans.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

class Recorder : public DumpObserver {
public:
  bool Download = true;
  int CancelAfterProgress = -1; // cancel once this many progress positions were set
  QStringList Events;           // the calls that frame the reading, in order
  QStringList Messages;
  QStringList Statuses;
  int Progresses = 0;
  std::function<void(qint64)> OnBytes; // after each read, with the bytes in the file

  bool CancelRequested() override {
    return CancelAfterProgress >= 0 && Progresses >= CancelAfterProgress;
  }
  bool AskDownload() override {
    Events << "ask";
    return Download;
  }
  void OfferFasterBaud(ScopePort&) override { Events << "offer"; }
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
  void BytesDone(qint64 done, qint64) override {
    if (OnBytes) OnBytes(done);
  }
};

class DumpRunTest : public ScopeOnSim {
protected:
  void Identify(SimConfig config) {
    StartSim(config);
    OpenPort();
    Port->State.ScopeFound = true;
    ValidateMount(*Port);
    ASSERT_EQ(Port->State.Scope.ScopeModel, kModel497);
  }
  // Runs the plan into dump.bin; returns the bytes of dump.bin, or of the file
  // with the suffix (".part" for a run that stops early).
  QByteArray Run(DumpPlan plan, const QString& suffix = QString()) {
    plan.Model = Port->State.Scope.ScopeModel;
    const QString name = AppDir() + "/dump.bin";
    {
      DumpFile file(name);
      file.DescribeEvery = DescribeEvery;
      QString why;
      EXPECT_TRUE(file.Create(why)) << why.toStdString();
      Outcome = RunDump(*Port, plan, file, AppDir() + "/dump_log.txt", Observer);
    }
    QFile f(name + suffix);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QByteArray Image(const DumpPlan& plan) const {
    QByteArray out;
    for (const DumpSpan& s : DumpSpans(plan))
      for (int i = 0; i < s.Reads * s.ReadBytes; ++i)
        out.append(char(Sim->Memory(uint32_t(s.Page) * 0x10000 + uint32_t(s.Offset + i))));
    return out;
  }
  Recorder Observer;
  DumpOutcome Outcome = DumpOutcome::Incomplete;
  std::chrono::milliseconds DescribeEvery{1000};
};

struct MethodCase {
  const char* Name;
  bool Download;
  int ExtPeek; // of the simulator: -1 the model's own, 0 standard peek only
  DumpMethod Method;
  bool LowRam, LowOnly;
};

class DumpRunMethodTest : public DumpRunTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(DumpRunMethodTest, WritesExactlyTheLayoutOfItsPlan) {
  const MethodCase& c = GetParam();
  SimConfig config;
  config.ExtPeek = c.ExtPeek;
  Identify(config);
  Observer.Download = c.Download;
  DumpPlan plan;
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
    ::testing::Values(MethodCase{"Download", true, -1, DumpMethod::Download, true, false},
                      MethodCase{"ExtendedPeek", false, -1, DumpMethod::ExtendedPeek, true, false},
                      MethodCase{"StandardPeek", false, 0, DumpMethod::StandardPeek, true, true}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.Name); });

// The cancel is tested before every block: the blocks begun are the ones written,
// and the handbox is taken out of download mode as at a normal end.
TEST_F(DumpRunTest, ACancelFromTheObserverStopsBeforeTheNextBlock) {
  Identify(SimConfig{});
  Observer.CancelAfterProgress = 3;
  DumpPlan plan;
  plan.From = 0;
  plan.To = 1;
  Sim->ClearCounters();
  const QByteArray dump = Run(plan, ".part");
  plan.Method = DumpMethod::Download;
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

// Resuming, against the handbox itself: an incomplete dump, then the rest of it.
class DumpResumeTest : public DumpRunTest {
protected:
  QString Name() const { return AppDir() + "/dump.bin"; }
  // Pages 0 and 1 by download, cancelled after the third block: the plan, and
  // the part it leaves.
  DumpPlan CancelledTwoPages(QByteArray* part = nullptr) {
    Identify(SimConfig{});
    Observer.CancelAfterProgress = 3;
    DumpPlan plan;
    plan.From = 0;
    plan.To = 1;
    plan.Model = Port->State.Scope.ScopeModel;
    const QByteArray left = Run(plan, ".part");
    if (part) *part = left;
    return plan;
  }
  // A fresh simulator on a fresh port, identified as after a search.
  void Reconnect(SimConfig config) {
    if (Port) Port->SetOpen(false);
    Port.reset();
    Sim.reset();
    Identify(config);
  }
  // Resumes at the point found for the plan; returns that point.
  ResumePoint Resume(const DumpPlan& plan) {
    const ResumePoint point = FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope));
    if (!point.Offset) return point;
    DumpFile file(Name());
    QString why;
    EXPECT_TRUE(file.Reopen(*point.Offset, why)) << why.toStdString();
    Outcome = RunDump(*Port, plan, file, AppDir() + "/dump_log.txt", Observer, point.Resume());
    return point;
  }
  int Reads(const QByteArray& prefix) const {
    int n = 0;
    for (const QByteArray& c : Sim->Commands())
      n += c.startsWith(prefix);
    return n;
  }
  static QByteArray ReadFile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
};

// The handbox goes away in the middle of a run; the part holds whole blocks, and a
// resumed run on a fresh handbox reads only the blocks still missing and ends with
// the file an uninterrupted run writes.
TEST_F(DumpResumeTest, AfterTheHandboxVanishedTheRestGivesTheIdenticalFile) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  Identify(SimConfig{});
  DumpPlan plan;
  plan.From = 0;
  plan.To = 1;
  plan.NoLog = true;
  plan.Model = Port->State.Scope.ScopeModel;
  Sim->Update([n = Sim->CommandCount()](SimConfig& c) { c.VanishAfter = n + 100; });
  QString error;
  try {
    Run(plan);
  } catch (const std::exception& e) {
    error = ErrorMessage(e);
  }
  ASSERT_TRUE(Sim->Vanished());
  const QByteArray part = ReadFile(Name() + ".part");
  ASSERT_GT(part.size(), 0);
  ASSERT_EQ(part.size() % 256, 0);
  EXPECT_FALSE(QFile::exists(Name()));
  EXPECT_TRUE(QFile::exists(Name() + ".part.json"));
  const QString told = error + Observer.Messages.join("|");
  EXPECT_TRUE(told.contains(QString("holds %1 bytes").arg(part.size()))) << told.toStdString();
  EXPECT_TRUE(told.contains("resume")) << told.toStdString();

  Reconnect(SimConfig{});
  Sim->ClearCounters();
  Observer.Events.clear();
  const ResumePoint point = Resume(plan);
  ASSERT_TRUE(point.Offset) << point.Reason.toStdString();
  EXPECT_EQ(*point.Offset, part.size());
  EXPECT_EQ(point.Method, DumpMethod::Download);
  plan.Method = DumpMethod::Download;
  const QByteArray whole = ReadFile(Name());
  EXPECT_EQ(whole.size(), DumpSize(plan));
  EXPECT_TRUE(whole == Image(plan));
  // Nothing is read twice but the last block before the seam, which is checked.
  EXPECT_EQ(Reads("R"), 2 * ((DumpSize(plan) - part.size()) / 256 + 1));
  EXPECT_FALSE(Observer.Events.contains("ask")) << "the method stays the part's";
  EXPECT_FALSE(QFile::exists(Name() + ".part"));
  EXPECT_FALSE(QFile::exists(Name() + ".part.json"));
  EXPECT_TRUE(QFile::exists(Name() + ".sha256"));
  EXPECT_FALSE(Sim->InDownloadMode());
}

// A peek part goes on at its next read, in the middle of its span, for both peeks.
TEST_F(DumpResumeTest, APeekPartGoesOnAtItsNextRead) {
  const struct {
    const char* What;
    int ExtPeek; // of the simulator: -1 the model's own, 0 standard peek only
    DumpMethod Method;
    bool LowRam, LowOnly;
  } cases[] = {
      {"standard peek", 0, DumpMethod::StandardPeek, true, true},
      {"extended peek", -1, DumpMethod::ExtendedPeek, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SimConfig config;
    config.ExtPeek = c.ExtPeek;
    Reconnect(config);
    QFile::remove(Name());
    Observer = Recorder();
    Observer.Download = false;
    Observer.CancelAfterProgress = 100;
    DumpPlan plan;
    plan.From = plan.To = 1;
    plan.LowRam = c.LowRam;
    plan.LowOnly = c.LowOnly;
    plan.NoLog = true;
    Run(plan, ".part");
    const qint64 held = QFileInfo(Name() + ".part").size();
    ASSERT_GT(held, 0);
    Observer.CancelAfterProgress = -1;
    Sim->ClearCounters();
    const ResumePoint point = Resume(plan);
    ASSERT_TRUE(point.Offset) << point.Reason.toStdString();
    EXPECT_EQ(point.Method, c.Method);
    plan.Method = c.Method;
    EXPECT_TRUE(ReadFile(Name()) == Image(plan));
    const int readBytes = DumpSpans(plan).first().ReadBytes;
    EXPECT_EQ(Reads(":EP"), (DumpSize(plan) - held) / readBytes + 1)
        << "the missing reads and the seam";
  }
}

// A handbox that gives other bytes before the seam than the part holds there is
// not continued: the part stays as it was, to be resumed from the right handbox.
TEST_F(DumpResumeTest, ADifferentMemoryAtTheSeamIsNotContinued) {
  QByteArray part;
  const DumpPlan plan = CancelledTwoPages(&part);
  ASSERT_EQ(part.size(), 4 * 256);
  const uint32_t last = 0x8000 + 4 * 256 - 1; // the part's last byte
  Sim->SetMemory(last, Sim->Memory(last) ^ 0xFF);
  Observer.CancelAfterProgress = -1;
  Observer.Messages.clear();
  Sim->ClearCounters();
  ASSERT_TRUE(Resume(plan).Offset);
  EXPECT_EQ(Outcome, DumpOutcome::ResumeRefused);
  EXPECT_EQ(ReadFile(Name() + ".part"), part);
  EXPECT_TRUE(QFile::exists(Name() + ".part.json"));
  EXPECT_FALSE(QFile::exists(Name()));
  EXPECT_EQ(Reads("R"), 2); // the seam block, nothing after it
  ASSERT_EQ(Observer.Messages.size(), 1);
  const std::string told = Observer.Messages[0].toStdString();
  EXPECT_TRUE(Observer.Messages[0].contains("does not give the bytes")) << told;
  EXPECT_TRUE(Observer.Messages[0].contains("008300h")) << told;
  // The same handbox gives the same bytes again: no advice to try once more.
  EXPECT_FALSE(Observer.Messages[0].contains("Run it again")) << told;
  EXPECT_FALSE(Observer.Messages[0].contains("resume")) << told;
  EXPECT_FALSE(Sim->InDownloadMode());
}

// The part is checked whole against its description before a run goes on from
// it: bytes changed or lost before the seam would end in a checksum of the damage.
TEST_F(DumpResumeTest, APartChangedBeforeTheSeamIsNotResumed) {
  QByteArray part;
  const DumpPlan plan = CancelledTwoPages(&part);
  ASSERT_EQ(part.size(), 4 * 256);
  const struct {
    const char* What;
    std::function<void(QByteArray&)> Change;
    const char* Reason;
  } cases[] = {
      {"a byte of its first block changed", [](QByteArray& b) { b[10] = char(b[10] ^ 1); },
       "SHA-256 differs"},
      {"its last block lost", [](QByteArray& b) { b.chop(256); }, "it holds 768 bytes"},
  };
  for (const auto& c : cases) {
    QByteArray changed = part;
    c.Change(changed);
    WriteFile(Name() + ".part", changed);
    const ResumePoint point = FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope));
    EXPECT_FALSE(point.Offset) << c.What;
    EXPECT_TRUE(point.Reason.contains(c.Reason)) << c.What << ": " << point.Reason.toStdString();
  }
  WriteFile(Name() + ".part", part);
  EXPECT_EQ(FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope)).Offset,
            part.size());
}

// A run stopped at any moment (kill -9, a power cut) leaves what the disk holds
// then: the part's bytes and the last description written, which never counts
// more than the part has. Copying both at a read stands for such a stop there.
TEST_F(DumpResumeTest, WhatAnAbruptStopLeavesIsResumedToTheWholeFile) {
  using namespace std::chrono_literals;
  const QString saved = AppDir() + "/at-the-stop";
  ASSERT_TRUE(QDir().mkpath(saved));
  const struct {
    const char* What;
    std::chrono::milliseconds DescribeEvery;
    qint64 StopAt, ResumeAt;
  } cases[] = {
      {"at the first read, described at the start", 1000ms, 256, 0},
      {"described after every read", 0ms, 5 * 256, 5 * 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Reconnect(SimConfig{});
    Observer = Recorder();
    DescribeEvery = c.DescribeEvery;
    bool stopped = false;
    Observer.OnBytes = [&](qint64 done) {
      if (done != c.StopAt) return;
      for (const char* suffix : {".part", ".part.json"}) {
        QFile::remove(saved + "/dump.bin" + suffix);
        QFile::copy(Name() + suffix, saved + "/dump.bin" + suffix);
      }
      stopped = true;
    };
    DumpPlan plan;
    plan.From = plan.To = 0;
    plan.NoLog = true;
    Run(plan);
    ASSERT_TRUE(stopped);
    // Only what was on the disk at the stop is there.
    for (const char* suffix : {"", ".sha256", ".part", ".part.json"})
      QFile::remove(Name() + suffix);
    for (const char* suffix : {".part", ".part.json"})
      ASSERT_TRUE(QFile::copy(saved + "/dump.bin" + suffix, Name() + suffix)) << suffix;

    Observer.OnBytes = nullptr;
    const ResumePoint point = Resume(plan);
    ASSERT_TRUE(point.Offset) << point.Reason.toStdString();
    EXPECT_EQ(*point.Offset, c.ResumeAt);
    EXPECT_EQ(Outcome, DumpOutcome::Complete);
    plan.Method = DumpMethod::Download;
    EXPECT_TRUE(ReadFile(Name()) == Image(plan));
  }
}

// A dump already under the chosen name, and its checksum, stay until a whole new
// dump replaces them: a cancel, a fault of the handbox and a full disk leave both
// as they were, and the part beside them can be resumed.
TEST_F(DumpResumeTest, AnUnfinishedRunLeavesTheOldDumpAndItsChecksum) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  const QByteArray oldDump("the dump of last night");
  const QByteArray oldSum("1234  dump.bin\n");
  constexpr rlim_t kDiskBytes = 40 * 256 + 100; // room for the logs, not for the dump
  const struct {
    const char* What;
    std::function<void()> Stop;
    const char* Told;
  } cases[] = {
      {"a cancel", [&] { Observer.CancelAfterProgress = 5; }, "cancelled"},
      {"a handbox that answers short",
       [&] { Sim->Update([](SimConfig& c) { c.AnswerShort = true; }); }, "Dump stopped"},
      {"a full disk",
       [&] {
         const rlimit limit{kDiskBytes, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "File too large"},
  };
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  DumpPlan plan;
  plan.From = plan.To = 0;
  plan.NoLog = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Reconnect(SimConfig{});
    Observer = Recorder();
    WriteFile(Name(), oldDump);
    WriteFile(Name() + ".sha256", oldSum);
    QFile::remove(Name() + ".part");
    c.Stop();
    Run(plan);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(Outcome, DumpOutcome::Incomplete);
    EXPECT_EQ(ReadFile(Name()), oldDump);
    EXPECT_EQ(ReadFile(Name() + ".sha256"), oldSum);
    EXPECT_TRUE(Observer.Messages.join('|').contains(c.Told))
        << Observer.Messages.join('|').toStdString();
    EXPECT_TRUE(FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope)).Offset);
  }
  std::signal(SIGXFSZ, oldSignal);

  // The whole new dump takes the name, and the checksum is its own.
  Reconnect(SimConfig{});
  Observer = Recorder();
  const QByteArray dump = Run(plan);
  plan.Method = DumpMethod::Download;
  EXPECT_EQ(Outcome, DumpOutcome::Complete);
  EXPECT_TRUE(dump == Image(plan));
  EXPECT_EQ(ReadFile(Name() + ".sha256"),
            QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex() + "  dump.bin\n");
}

// A part is taken up only as the regular file it is: never through a link, and a
// FIFO at either name is refused at once instead of waiting for a writer.
TEST_F(DumpResumeTest, APartIsTakenUpOnlyAsARegularFile) {
  QByteArray part;
  const DumpPlan plan = CancelledTwoPages(&part);
  const QString elsewhere = AppDir() + "/elsewhere";
  ASSERT_TRUE(QFile::rename(Name() + ".part", elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, Name() + ".part"));
  const ResumePoint linked = FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope));
  EXPECT_FALSE(linked.Offset);
  EXPECT_TRUE(linked.Reason.contains("symbolic link")) << linked.Reason.toStdString();
  QString why;
  EXPECT_FALSE(DumpFile(Name()).Reopen(part.size(), why));
  EXPECT_TRUE(why.contains("symbolic link")) << why.toStdString();
  EXPECT_EQ(ReadFile(elsewhere), part);

  QFile::remove(Name() + ".part");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Name() + ".part").constData(), 0600), 0);
  const ResumePoint fifoPart = FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope));
  EXPECT_FALSE(fifoPart.Offset);
  EXPECT_TRUE(fifoPart.Reason.contains("FIFO")) << fifoPart.Reason.toStdString();
  EXPECT_FALSE(DumpFile(Name()).Reopen(part.size(), why));
  EXPECT_TRUE(why.contains("FIFO")) << why.toStdString();

  QFile::remove(Name() + ".part");
  ASSERT_TRUE(QFile::rename(elsewhere, Name() + ".part"));
  QFile::remove(Name() + ".part.json");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Name() + ".part.json").constData(), 0600), 0);
  const ResumePoint fifoDescription =
      FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope));
  EXPECT_FALSE(fifoDescription.Offset);
  EXPECT_TRUE(fifoDescription.Reason.contains("FIFO")) << fifoDescription.Reason.toStdString();
}

// A part of another handbox, firmware or plan is not continued, and says why.
TEST_F(DumpResumeTest, RefusesWhatDoesNotFit) {
  const DumpPlan plan = CancelledTwoPages();
  ASSERT_TRUE(QFile::exists(Name() + ".part.json"));
  EXPECT_TRUE(FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope)).Offset);

  DumpPlan other = plan;
  other.To = 2;
  EXPECT_TRUE(FindResumablePart(Name(), other, CurrentDumpIdent(Port->State.Scope))
                  .Reason.startsWith("The plan differs"));
  EXPECT_TRUE(
      FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope), DumpMethod::StandardPeek)
          .Reason.startsWith("The method differs"));

  SimConfig newer;
  newer.VersionNumber = "43Eh";
  Reconnect(newer);
  const ResumePoint point = FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope));
  EXPECT_FALSE(point.Offset);
  EXPECT_TRUE(point.Reason.startsWith("The firmware differs")) << point.Reason.toStdString();
  EXPECT_TRUE(point.Reason.contains("43Eh")) << point.Reason.toStdString();

  QFile::remove(Name() + ".part.json");
  EXPECT_TRUE(FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope))
                  .Reason.contains("description"));
  QFile::remove(Name() + ".part");
  EXPECT_TRUE(FindResumablePart(Name(), plan, CurrentDumpIdent(Port->State.Scope))
                  .Reason.startsWith("There is no incomplete dump"));
}

// A complete dump gets its checksum beside it, which sha256sum accepts, and in the log.
TEST_F(DumpResumeTest, ACompleteDumpCarriesItsChecksum) {
  Identify(SimConfig{});
  DumpPlan plan;
  plan.From = plan.To = 0;
  const QByteArray dump = Run(plan);
  ASSERT_GT(dump.size(), 0);
  const QByteArray hex = QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(ReadFile(Name() + ".sha256"), hex + "  dump.bin\n");
  // One line, so that it can be copied: long entries elsewhere wrap.
  const QByteArray log = ReadFile(AppDir() + "/dump_log.txt");
  EXPECT_TRUE(log.contains("SHA-256: " + hex + "  dump.bin\n")) << log.right(400).toStdString();

  if (QStandardPaths::findExecutable("sha256sum").isEmpty()) GTEST_SKIP() << "no sha256sum";
  auto check = [&] {
    QProcess p;
    p.setWorkingDirectory(AppDir());
    p.start("sha256sum", {"-c", "dump.bin.sha256"});
    p.waitForFinished();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  EXPECT_TRUE(check());
  // And it is a real check: one changed byte fails it.
  QFile f(Name());
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.seek(100);
  f.write(QByteArray(1, char(dump[100] ^ 1)));
  f.close();
  EXPECT_FALSE(check());
}

// A complete dump keeps its description beside it: what was read, from which
// handbox, when, and the SHA-256 of the whole file. One that cannot be written
// costs the dump nothing, and the run says so.
TEST_F(DumpResumeTest, ACompleteDumpKeepsItsDescription) {
  Identify(SimConfig{});
  DumpPlan plan;
  plan.From = 1;
  plan.To = 2;
  plan.LowRam = true;
  plan.NoLog = true;
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  const QByteArray dump = Run(plan);
  ASSERT_EQ(Outcome, DumpOutcome::Complete);
  QString why;
  const std::optional<DumpDescription> d = ParseDumpDescription(ReadFile(Name() + ".json"), why);
  ASSERT_TRUE(d) << why.toStdString();
  EXPECT_EQ(d->Info.Plan.Method, DumpMethod::Download);
  EXPECT_EQ(d->Info.Plan.From, 1);
  EXPECT_EQ(d->Info.Plan.To, 2);
  EXPECT_TRUE(d->Info.Plan.LowRam);
  EXPECT_EQ(d->Info.Ident.FirmwareVersion, Port->State.Scope.VersionNumber);
  EXPECT_EQ(d->Info.Ident.FirmwareDate, Port->State.Scope.FirmwareDate);
  EXPECT_EQ(d->Info.BytesDone, dump.size());
  EXPECT_EQ(d->Info.Sha256, QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex());
  EXPECT_TRUE(d->Dumped >= before && d->Dumped <= QDateTime::currentDateTime())
      << d->Dumped.toString(Qt::ISODate).toStdString();
  EXPECT_FALSE(QFile::exists(Name() + ".part.json"));

  // Something the description cannot replace turns up at its name during the run.
  QFile::remove(Name() + ".json");
  Observer = Recorder();
  Observer.OnBytes = [&](qint64) { QDir().mkpath(Name() + ".json"); };
  const QByteArray again = Run(plan);
  EXPECT_EQ(Outcome, DumpOutcome::Complete);
  EXPECT_TRUE(again == dump);
  EXPECT_TRUE(QFile::exists(Name() + ".sha256"));
  const QString told = Observer.Messages.join('|');
  EXPECT_TRUE(told.contains("is kept") && told.contains(Name() + ".json")) << told.toStdString();
  QDir(Name() + ".json").removeRecursively();
}

// Standard peek asks again for a word whose reply is lost, and stops naming the
// address when the replies stay unusable.
TEST_F(DumpRunTest, StandardPeekRetriesAWordAndStopsNamingItsAddress) {
  SimConfig config;
  config.ExtPeek = 0;
  Identify(config);
  ASSERT_FALSE(Port->State.Scope.ExtPeekOk);
  Observer.Download = false;
  DumpPlan plan;
  plan.From = plan.To = 1;
  plan.NoLog = true;

  Observer.CancelAfterProgress = 20;
  Sim->ClearCounters();
  Sim->Update([](SimConfig& c) { c.DropReplyTo = 12; });
  const QByteArray dump = Run(plan, ".part");
  plan.Method = DumpMethod::StandardPeek;
  ASSERT_GE(dump.size(), 20 * 2);
  EXPECT_TRUE(dump == Image(plan).left(dump.size()));
  // The cancel's own note is the only message: the lost reply was asked again.
  ASSERT_EQ(Observer.Messages.size(), 1) << Observer.Messages.join("|").toStdString();
  EXPECT_TRUE(Observer.Messages[0].startsWith("The dump was cancelled"));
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
// and leaves no dump.
TEST_F(DumpRunTest, NoDownloadModeIsShownAndLogged) {
  Identify(SimConfig{});
  Sim->Update([](SimConfig& c) { c.DropCommand = "\x04"; });
  DumpPlan plan;
  plan.From = plan.To = 0;
  EXPECT_TRUE(Run(plan).isEmpty());
  EXPECT_EQ(Observer.Messages, QStringList{"Couldnt go into download mode"});
  EXPECT_TRUE(Logged("*** Error *** Couldnt go into download mode"));
}

// After download mode at a raised speed the status names the handbox as it now is:
// back in its normal mode, on the port at 9600.
TEST_F(DumpRunTest, TheStatusAfterADownloadRunShowsTheStateNow) {
  StartOpen("497ep");
  Port->State.ScopeFound = true;
  ValidateMount(*Port);
  ASSERT_EQ(Port->State.Scope.ScopeModel, 4);
  Port->State.PortValid = true;
  Observer.Download = true;
  DumpPlan plan;
  plan.From = plan.To = 0;
  Run(plan);
  ASSERT_GE(Observer.Statuses.size(), 2);
  EXPECT_EQ(Observer.Statuses.first(), "A 497EP Dnld on COM1 at 38400 baud");
  EXPECT_EQ(Observer.Statuses.last(), "Autostar 497EP on COM1 at 9600 baud");
  EXPECT_FALSE(Port->State.InDownloadMode);
  EXPECT_FALSE(Sim->InDownloadMode());
}

// The dump's own files are regular files of its own: a link at the part's name is
// replaced, never written through, and a FIFO, a folder or a missing folder is
// refused before anything is read, with the reason.
TEST_F(DumpRunTest, ADumpWritesOnlyRegularFilesOfItsOwn) {
  Identify(SimConfig{});
  const QString name = AppDir() + "/dump.bin";
  const QString victim = AppDir() + "/victim";
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
  }
  ASSERT_TRUE(QFile::link(victim, name + ".part"));
  DumpPlan plan;
  plan.From = plan.To = 0;
  plan.NoLog = true;
  const QByteArray dump = Run(plan);
  plan.Method = DumpMethod::Download;
  EXPECT_TRUE(dump == Image(plan));
  EXPECT_EQ(NonRegularKind(name), QString());
  EXPECT_FALSE(QFileInfo(name).isSymLink());
  QFile f(victim);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("precious"));

  ASSERT_EQ(::mkfifo(QFile::encodeName(AppDir() + "/fifo.bin.part").constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(AppDir() + "/folder.bin"));
  const struct {
    const char* Name;
    const char* Reason;
  } refused[] = {
      {"fifo.bin", "a FIFO"},
      {"folder.bin", "a folder"},
      {"missing/dump.bin", "No such file or directory"},
  };
  for (const auto& c : refused) {
    DumpFile file(AppDir() + "/" + c.Name);
    QString why;
    EXPECT_FALSE(file.Create(why)) << c.Name;
    EXPECT_TRUE(why.contains(c.Reason)) << c.Name << ": " << why.toStdString();
  }
  EXPECT_EQ(NonRegularKind(AppDir() + "/fifo.bin.part"), "a FIFO");
}

// The old dump's checksum goes only with the old dump: when the final rename
// fails, the checksum is there again and the reason names the file.
TEST(DumpFileTest, AFailedFinalRenameKeepsTheOldChecksum) {
  QTemporaryDir dir;
  const QString name = dir.path() + "/dump.bin";
  for (const char* suffix : {".sha256", ".json"}) {
    QFile sum(name + suffix);
    ASSERT_TRUE(sum.open(QIODevice::WriteOnly));
    sum.write("1234  dump.bin\n");
  }
  DumpFile file(name);
  QString why;
  ASSERT_TRUE(file.Create(why)) << why.toStdString();
  file.Write("new bytes");
  ASSERT_TRUE(file.Close(why)) << why.toStdString();
  ASSERT_TRUE(QDir().mkdir(name)); // something the part cannot replace
  EXPECT_FALSE(file.Keep(why));
  EXPECT_TRUE(why.contains(name) && why.contains("folder")) << why.toStdString();
  // So does the old description, which must never stand beside another dump.
  for (const char* suffix : {".sha256", ".json"}) {
    QFile sum(name + suffix);
    ASSERT_TRUE(sum.open(QIODevice::ReadOnly)) << suffix;
    EXPECT_EQ(sum.readAll(), QByteArray("1234  dump.bin\n")) << suffix;
  }
  EXPECT_TRUE(QFileInfo(name + ".part").isFile());

  // Once the new dump has the name, the old description is gone with the old dump.
  ASSERT_TRUE(QDir().rmdir(name));
  ASSERT_TRUE(file.Keep(why)) << why.toStdString();
  EXPECT_FALSE(QFile::exists(name + ".json"));
  EXPECT_FALSE(QFile::exists(name + ".sha256"));
}

// A description made while the run reads on counts the bytes written before its
// sync began, with their checksum, and none written after; closing the part, or
// giving it the user's name, waits for it, so that no description of the part
// turns up beside the dump once its own has been taken away.
TEST(DumpFileTest, ADescriptionInTheBackgroundCountsTheBytesBeforeItsSync) {
  using namespace std::chrono_literals;
  QTemporaryDir dir;
  const QString name = dir.path() + "/dump.bin";
  const QByteArray before(8 << 10, 'a'), after(8 << 10, 'b');
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "closed");
    {
      DumpFile file(name);
      QString why;
      ASSERT_TRUE(file.Create(why)) << why.toStdString();
      file.Description = ResumeInfo{};
      file.DescribeEvery = 1ms;
      ASSERT_TRUE(file.Describe(why)) << why.toStdString();
      file.Write(before);
      std::this_thread::sleep_for(5ms);
      file.DescribeWhenDue();
      file.Write(after);
      if (keep) {
        EXPECT_TRUE(file.Keep(why)) << why.toStdString();
      } else {
        EXPECT_TRUE(file.Close(why)) << why.toStdString();
      }
      EXPECT_EQ(file.DescribedBytes(), before.size());
      if (keep) {
        RemoveResumeDescription(name);
        continue;
      }
      const std::optional<QByteArray> text = ReadRegularFile(name + ".part.json");
      ASSERT_TRUE(text);
      const std::optional<ResumeInfo> described = ParseResumeText(*text, why);
      ASSERT_TRUE(described) << why.toStdString();
      EXPECT_EQ(described->BytesDone, before.size());
      EXPECT_EQ(described->Sha256,
                QCryptographicHash::hash(before, QCryptographicHash::Sha256).toHex());
      file.LeaveIncomplete();
    }
    if (keep) {
      std::this_thread::sleep_for(50ms); // a description still under way would land meanwhile
      EXPECT_FALSE(QFile::exists(name + ".part.json"));
      EXPECT_EQ(ReadRegularFile(name), before + after);
    }
  }
}

// The reads reach the file a few kilobytes at a time. A write the disk cuts
// short leaves the whole reads before it, and only those: the run stops there,
// and the description counts them with their checksum.
TEST(DumpFileTest, AWriteCutShortLeavesTheWholeReadsBeforeIt) {
  QTemporaryDir dir;
  const QString name = dir.path() + "/dump.bin";
  DumpFile file(name);
  QString why;
  ASSERT_TRUE(file.Create(why)) << why.toStdString();
  file.Description = ResumeInfo{};
  const QByteArray read(256, 'r');
  file.Write(read);
  EXPECT_EQ(file.ReadBack(0, 256), read); // what has gathered is read back too

  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{5000, unlimited.rlim_max}; // room for 19.5 reads
  ::setrlimit(RLIMIT_FSIZE, &limit);
  QString told;
  int reads = 1;
  try {
    for (; reads < 40; ++reads)
      file.Write(read);
  } catch (const DumpFaultError& e) {
    told = e.Message;
  }
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, oldSignal);

  EXPECT_TRUE(told.contains(name) && told.contains("File too large")) << told.toStdString();
  EXPECT_LT(reads, 40);
  const qint64 whole = 17 * 256; // the reads that went to the file before the cut one
  EXPECT_EQ(file.Written, whole);
  EXPECT_EQ(QFileInfo(name + ".part").size(), whole);
  EXPECT_THROW(file.Write(read), DumpFaultError); // nothing may follow the hole
  EXPECT_EQ(file.Written, whole);

  ASSERT_TRUE(file.Describe(why)) << why.toStdString();
  EXPECT_EQ(file.DescribedBytes(), whole);
  EXPECT_FALSE(file.Close(why));
  EXPECT_EQ(QFileInfo(name + ".part").size(), whole);
  const std::optional<QByteArray> text = ReadRegularFile(name + ".part.json");
  ASSERT_TRUE(text);
  const std::optional<ResumeInfo> described = ParseResumeText(*text, why);
  ASSERT_TRUE(described) << why.toStdString();
  EXPECT_EQ(described->BytesDone, whole);
  EXPECT_EQ(described->Sha256,
            QCryptographicHash::hash(read.repeated(17), QCryptographicHash::Sha256).toHex());
  file.LeaveIncomplete();
}

// A read kept in memory, as a second read for comparison is, leaves no file but
// its log, however it ends, and a cut-off one says so without advice to resume.
TEST_F(DumpRunTest, AMemoryStoreLeavesNoFileBehind) {
  Identify(SimConfig{});
  const QStringList before = QDir(AppDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  DumpPlan plan;
  plan.From = plan.To = 0;
  plan.NoLog = true;
  plan.Model = Port->State.Scope.ScopeModel;
  for (const int cancelAfter : {-1, 5}) {
    SCOPED_TRACE(cancelAfter);
    Observer = Recorder();
    Observer.CancelAfterProgress = cancelAfter;
    DumpFile second("The second read", DumpStore::Memory);
    QString why;
    ASSERT_TRUE(second.Create(why));
    const DumpOutcome outcome = RunDump(*Port, plan, second, AppDir() + "/mem_log.txt", Observer);
    DumpPlan layout = plan;
    layout.Method = DumpMethod::Download;
    if (cancelAfter < 0) {
      EXPECT_EQ(outcome, DumpOutcome::Complete);
      EXPECT_TRUE(second.Bytes() == Image(layout));
      EXPECT_TRUE(Observer.Messages.isEmpty()) << Observer.Messages.join('|').toStdString();
    } else {
      EXPECT_EQ(outcome, DumpOutcome::Incomplete);
      EXPECT_TRUE(second.Bytes() == Image(layout).left(second.Bytes().size()));
      EXPECT_EQ(Observer.Messages,
                QStringList{QString("The second read stopped early, after %1 bytes.")
                                .arg(second.Bytes().size())});
    }
  }
  QStringList after = QDir(AppDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  after.removeAll("mem_log.txt");
  after.removeAll("mem_log_full.txt");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(EntryExists("The second read.part"));
  EXPECT_FALSE(EntryExists("The second read.part.json"));
}

} // namespace
