// Dump runs through the real window against the simulated handbox.
#include "AppFixture.h"
#include "EventWatch.h"
#include "LogEntries.h"
#include "SilentLine.h"

#include "engine/DumpResume.h"
#include "engine/DumpRun.h"
#include "platform/ComPortMap.h"
#include "protocol/ScopeState.h"
#include "util/StdFuncsMisc.h"
#include "widgets/HexSpinEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

using PieceList = QList<QPair<uint32_t, int>>;

constexpr int kHalf = 0x8000;
constexpr int kPage = 0x10000;

uint32_t Low(int page) {
  return uint32_t(page) << 16;
}
uint32_t High(int page) {
  return (uint32_t(page) << 16) + kHalf;
}

// Calls action once, from inside the run, as soon as when() holds.
class ConditionalAction {
public:
  ConditionalAction(std::function<bool()> when, std::function<void()> action)
      : When(std::move(when)), Action(std::move(action)) {
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      if (!Done && When()) {
        Done = true;
        Timer.stop();
        Action();
      }
    });
    Timer.start(1);
  }
  bool Done = false;

private:
  std::function<bool()> When;
  std::function<void()> Action;
  QTimer Timer;
};

// The data column of a saved log, one text per entry, wrapped lines joined.
QStringList LogTexts(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QStringList texts;
  for (const QString& entry : LogEntries(QString::fromLatin1(f.readAll()).split('\n')))
    texts << entry.mid(kLogDataColumn);
  return texts;
}

int IndexOfText(const QStringList& lines, const QString& text, int from = 0) {
  for (int i = from; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return -1;
}

// An incomplete dump as a download run of pages 00-01 leaves it when it stops
// after `blocks` blocks of page 01: the part and its description.
class AppPartTest : public AppTest {
protected:
  void LeavePart(const QString& path, int blocks,
                 const std::function<void(ResumeInfo&)>& change = {}) {
    ResumeInfo info;
    info.Ident = CurrentDumpIdent(Window->ScopePortForTest().State.Scope);
    info.Plan.From = 0;
    info.Plan.To = 1;
    info.Plan.NoLog = true;
    info.Plan.Model = Window->ScopePortForTest().State.Scope.ScopeModel;
    info.BytesDone = kHalf + blocks * 256;
    const QByteArray bytes = Image({{High(0), kHalf}, {High(1), blocks * 256}});
    info.Sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (change) change(info);
    QFile part(path + ".part");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(bytes);
    part.close();
    QString why;
    ASSERT_TRUE(WriteResumeDescription(path, info, why)) << why.toStdString();
  }
};

} // namespace

TEST_F(AppTest, DownloadDumpOf497IsCompleteExactAndLogged) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ASSERT_TRUE(RunButton(w)->isEnabled());
  ClickRun("*"); // the file name the dialog proposes

  const QString name = AppDir() + "/497Dump x00tox1F.bin";
  PieceList pieces;
  for (int p = 0; p <= 0x1F; ++p)
    pieces << qMakePair(High(p), kHalf);
  const QByteArray dump = ReadFile(name);
  EXPECT_EQ(dump.size(), 32 * 32768);
  EXPECT_TRUE(dump == Image(pieces));
  EXPECT_FALSE(QFile::exists(name + ".part"));

  const QStringList log = LogTexts(AppDir() + "/497Dump x00tox1F_log.txt");
  int at = -1;
  for (const QString& header :
       {QString("   Found: \\497Dump "), QString(" Version: 43Eg"),
        QString("    Date: Apr 03 2007"), QString("Peek Std: Yes"), QString("Peek Ext: Yes")}) {
    const int next = IndexOfText(log, header, at + 1);
    EXPECT_GT(next, at) << header.toStdString();
    at = next;
  }
  EXPECT_GT(IndexOfText(log, "Doing Page x00"), at);
  EXPECT_GT(IndexOfText(log, "Doing Page x1F"), at);
  EXPECT_TRUE(QFile::exists(AppDir() + "/497Dump x00tox1F_log_full.txt"));

  // Left download mode and came back to 9600 baud; the window is idle again.
  EXPECT_EQ(Sim->Commands().value(Sim->Commands().size() - 1), QByteArray("I"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(w.ScopePortForTest().Baud(), 9600);
  EXPECT_EQ(RunButton(w)->text(), "&Run");
  EXPECT_EQ(ProgressBar(w)->value(), 0);
  EXPECT_TRUE(PageLabel(w)->text().isEmpty());
}

// Each complete run says what it made; the status names the handbox as found,
// not by the download-mode code the run gave it, however many runs there were.
TEST_F(AppTest, ACompleteRunSaysWhatItMadeAndTheStatusStaysTrue) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  const QString found = ConnectionPanel(w)->text();
  ASSERT_TRUE(found.startsWith("Autostar 495/497 on COM1 (")) << found.toStdString();
  ToPageBox(w)->SetValue(0);
  for (const QString& name : {QString("first.bin"), QString("second.bin")}) {
    SCOPED_TRACE(name.toStdString());
    Dialogs.clear();
    ClickRun(DumpPath(name));
    const QByteArray dump = ReadFile(DumpPath(name));
    ASSERT_EQ(dump.size(), kHalf);
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex());
    const QRegularExpression told(
        "^The dump is complete: " + QRegularExpression::escape(DumpPath(name)) +
        "\r32768 bytes in \\d+:\\d\\d:\\d\\d\rSHA-256: " + sha + "$");
    const QStringList shown = DialogsOf("Show");
    ASSERT_EQ(shown.size(), 1) << shown.join("|").toStdString();
    EXPECT_TRUE(told.match(shown[0]).hasMatch()) << shown[0].toStdString();
    EXPECT_EQ(ConnectionPanel(w)->text(), found);
    EXPECT_FALSE(RatePanel(w)->isVisible());
  }
}

TEST(DumpDurationText, RoundsToWholeSecondsInHoursMinutesSeconds) {
  using std::chrono::milliseconds;
  const QList<QPair<qint64, QString>> cases = {{0, "0:00:00"},         {499, "0:00:00"},
                                               {500, "0:00:01"},       {65'000, "0:01:05"},
                                               {3'600'000, "1:00:00"}, {36'610'000, "10:10:10"}};
  for (const auto& c : cases)
    EXPECT_EQ(DurationText(milliseconds(c.first)), c.second) << c.first;
}

// The file layout of each method and option, byte for byte.
TEST_F(AppTest, DumpLayoutsFollowMethodAndOptions) {
  struct TableCase {
    const char* What;
    int Method; // 1 download, 2 peek
    bool LowRam, Only;
    int From, To;
    PieceList Pieces;
  };
  const QList<TableCase> cases = {
      {"download with low RAM",
       1,
       true,
       false,
       2,
       3,
       {{Low(2), kHalf}, {High(2), kHalf}, {High(3), kHalf}}},
      {"download low RAM only", 1, true, true, 2, 3, {{Low(2), kHalf}}},
      {"download only, To below From", 1, true, true, 5, 3, {}},
      {"extended peek with low RAM",
       2,
       true,
       false,
       2,
       3,
       {{0, kHalf}, {High(2), kHalf}, {High(3), kHalf}}},
      {"extended peek only, To below From", 2, true, true, 5, 3, {{0, kHalf}}},
  };
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  int n = 0;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    LowRamCheck(w)->setChecked(c.LowRam);
    LowOnlyCheck(w)->setChecked(c.Only);
    FromPageBox(w)->SetValue(c.From);
    ToPageBox(w)->SetValue(c.To);
    const QString path = DumpPath(QString("layout%1.bin").arg(n++));
    ClickRun(path, c.Method);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(ReadFile(path) == Image(c.Pieces)) << ReadFile(path).size();
    EXPECT_FALSE(Sim->InDownloadMode());
  }
}

TEST_F(AppTest, FullPageModelsReadWholePagesExceptByStandardPeek) {
  struct TableCase {
    const char* What;
    bool StandardPeekOnly;
    int Method;
    PieceList Pieces;
  };
  const QList<TableCase> cases = {
      {"Audiostar by download", false, 1, {{Low(0xE0), kPage}}},
      {"Audiostar by standard peek", true, 2, {{High(0xE0), kHalf}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    Window.reset();
    Sim.reset();
    SimConfig config;
    config.Model = "audiostar";
    StartSim(config);
    MainWindow& w = OpenWindow(true);
    // Identification tests only the extended form on these models; the handbox
    // still answers the standard one.
    if (c.StandardPeekOnly) Window->ScopePortForTest().State.Scope.ExtPeekOk = false;
    ToPageBox(w)->SetValue(0xE0);
    const QString path = DumpPath(QString("%1.bin").arg(c.Method));
    ClickRun(path, c.Method);
    EXPECT_TRUE(ReadFile(path) == Image(c.Pieces)) << ReadFile(path).size();
  }
}

TEST_F(AppTest, StandardPeekDumpOfOnePage) {
  SimConfig config;
  config.ExtPeek = 0;
  StartSim(config);
  MainWindow& w = OpenWindow(true);
  ASSERT_TRUE(Window->ScopePortForTest().State.Scope.PeekOk);
  ASSERT_FALSE(Window->ScopePortForTest().State.Scope.ExtPeekOk);
  FromPageBox(w)->SetValue(1);
  ToPageBox(w)->SetValue(1);
  const QString path = DumpPath("std.bin");
  Sim->ClearCounters();
  ClickRun(path, 2);
  EXPECT_TRUE(ReadFile(path) == Image({{High(1), kHalf}}));
  EXPECT_EQ(CommandsStartingWith(":EP"), 0x4000);          // two bytes a read
  EXPECT_EQ(CommandsStartingWith(QByteArray(1, 0x04)), 0); // never into download mode
}

// A file dialog that stayed would watch its folder, and each log written there
// during a search or a run would have the window's thread read the folder
// again. The dialog is there only while it asks; the size it was left at stays.
TEST_F(AppTest, TheSaveDialogIsThereOnlyWhileItAsks) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  EXPECT_EQ(w.findChild<QFileDialog*>(), nullptr);
  ToPageBox(w)->SetValue(0);
  QList<QSize> sizes;
  const QSize chosen(720, 530);
  for (const QString& name : QStringList{"first.bin", "second.bin"}) {
    Replies.prepend(qMakePair(QString("Data Mode required"), 1));
    w.SetSaveDialogHook([&, name](QFileDialog* dialog) {
      sizes << dialog->size();
      dialog->resize(chosen);
      dialog->selectFile(DumpPath(name));
      static_cast<QDialog*>(dialog)->accept();
    });
    RunButton(w)->click();
    ASSERT_TRUE(PumpUntil([&] { return !w.RunActive(); }, 60000));
    EXPECT_TRUE(w.findChildren<QFileDialog*>().isEmpty()) << name.toStdString();
    EXPECT_TRUE(QFile::exists(DumpPath(name)));
  }
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_EQ(sizes[1], chosen);
}

TEST_F(AppTest, CancelKeepsExactlyTheBegunBlocksAndLeavesDownloadMode) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  const QString path = DumpPath("cancel.bin");
  ReadPoint cancel(w, kHalf + 13 * 256, [&] { // a tenth into the second page
    RunButton(w)->click();
    EXPECT_EQ(RunButton(w)->text(), "&Run");
    RunButton(w)->click(); // neither undoes the cancel nor starts a run
  });
  ClickRun(path);
  ASSERT_TRUE(cancel.Done);
  EXPECT_EQ(SaveDialogShown, 1);

  const QByteArray dump = ReadFile(path + ".part");
  ASSERT_EQ(dump.size() % 256, 0);
  const int blocks = dump.size() / 256;
  EXPECT_GE(blocks, 128 + 11);
  EXPECT_LT(blocks, 2 * 128);
  EXPECT_TRUE(dump == Image({{High(0), kHalf}, {High(1), (blocks - 128) * 256}}));
  EXPECT_EQ(CommandsStartingWith("R"), 2 * blocks); // a begun block gets both halves

  EXPECT_EQ(Sim->Commands().value(Sim->Commands().size() - 1), QByteArray("I"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(w.ScopePortForTest().Baud(), 9600);
  EXPECT_TRUE(QFile::exists(AppDir() + "/497Dump x00tox1F_log.txt"));
}

// After Cancel the button reads "Run" at once, but is not offered while the run
// still leaves download mode and waits after "I"; it is, once the closing steps end.
TEST_F(AppTest, RunIsGreyedOutAfterCancelUntilTheClosingStepsEnd) {
  Timings.LeavePause = std::chrono::milliseconds(1000);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  bool enabledAfterCancel = true;
  ReadPoint cancel(w, 4 * 256, [&] {
    RunButton(w)->click();
    EXPECT_EQ(RunButton(w)->text(), "&Run");
    enabledAfterCancel = RunButton(w)->isEnabled();
  });
  // Seen during the pause after "I", the run's last wait before its closing steps.
  std::optional<bool> enabledInPause;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QByteArrayList sent = Sim->Commands();
    if (!enabledInPause && w.RunActive() && !sent.isEmpty() && sent.last() == "I")
      enabledInPause = RunButton(w)->isEnabled();
  });
  watch.start(5);
  ClickRun(DumpPath("greyed.bin"));
  ASSERT_TRUE(cancel.Done);
  EXPECT_FALSE(enabledAfterCancel);
  ASSERT_TRUE(enabledInPause.has_value());
  EXPECT_FALSE(*enabledInPause);
  EXPECT_TRUE(RunButton(w)->isEnabled());
  EXPECT_EQ(RunButton(w)->text(), "&Run");
}

// A cancelled run stays a part that says what it holds; Run with the same name
// offers to go on, reads only the missing blocks and gives the whole file.
TEST_F(AppTest, ACancelledRunResumesUnderTheSameName) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(1);
  const QString path = DumpPath("resume.bin");
  ReadPoint cancel(w, kHalf + 13 * 256, [&] { RunButton(w)->click(); }); // a tenth into page 01
  ClickRun(path);
  ASSERT_TRUE(cancel.Done);
  EXPECT_FALSE(QFile::exists(path)); // never under the chosen name while incomplete
  const qint64 held = QFileInfo(path + ".part").size();
  ASSERT_GT(held, 128 * 256);
  ASSERT_EQ(held % 256, 0);
  const QStringList told = DialogsOf("Show").filter("cancelled");
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(QString("holds %1 bytes").arg(held))) << told[0].toStdString();
  EXPECT_TRUE(told[0].contains("Run it again with the same file name to resume it"));

  Replies.prepend(qMakePair(QString("Resume the incomplete dump"), 1));
  Sim->ClearCounters();
  Dialogs.clear();
  ClickRun(path);
  // The question names the part, its pages and how much of them it holds.
  EXPECT_EQ(DialogsOf("Ask"),
            QStringList{QString("Resume the incomplete dump %1.part?\rpages 00-01: %2 of 65536 "
                                "bytes done (%3%).")
                            .arg(path)
                            .arg(held)
                            .arg(held * 100 / 65536)});
  EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}, {High(1), kHalf}}));
  EXPECT_EQ(CommandsStartingWith("R"), 2 * (256 - held / 256 + 1)); // and the block at the seam
  const QStringList shown = DialogsOf("Show");
  ASSERT_EQ(shown.size(), 1) << shown.join("|").toStdString();
  EXPECT_TRUE(shown[0].startsWith("The dump is complete: " + path)) << shown[0].toStdString();
  // Out of download mode again, the handbox is named as it was found.
  EXPECT_EQ(ConnectionPanel(w)->text(),
            "Autostar 495/497 on COM1 (" + ComDevicePath(1) + ") at 9600 baud");
  EXPECT_FALSE(QFile::exists(path + ".part"));
  EXPECT_FALSE(QFile::exists(path + ".part.json"));
  EXPECT_TRUE(QFile::exists(path + ".sha256"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(w.ScopePortForTest().Baud(), 9600);
}

// "Start again" reads the whole range anew over the part.
TEST_F(AppTest, StartAgainReadsTheWholeRange) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  const QString path = DumpPath("again.bin");
  ReadPoint cancel(w, 13 * 256, [&] { RunButton(w)->click(); }); // a tenth into the page
  ClickRun(path);
  ASSERT_TRUE(QFile::exists(path + ".part"));
  Replies.prepend(qMakePair(QString("Resume the incomplete dump"), 2));
  Sim->ClearCounters();
  ClickRun(path);
  EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}}));
  EXPECT_EQ(CommandsStartingWith("R"), 2 * 128);
  EXPECT_FALSE(QFile::exists(path + ".part.json"));
}

// A part that does not fit the window's pages and options, or this handbox, is
// never thrown away unasked: the question says why, Cancel (or closing it) keeps
// the part as it was, "Start again" alone removes it, and resuming with the part's
// own settings sets the window back to them.
TEST_F(AppPartTest, APartThatDoesNotFitSaysWhyAndIsKeptUnlessStartedAgain) {
  enum class PartOutcome { Kept, ResumedOwn, StartedAgain };
  struct TableCase {
    const char* What;
    int To;      // the window's last page (from 00)
    bool LowRam; // the window's "Include 0000-7FFF"
    std::function<void(ResumeInfo&)> Change;
    bool Garbage; // a description this program did not write
    QStringList Says;
    int Answer;
    PartOutcome Outcome;
  };
  const QStringList otherPages = {
      "does not fit this run",
      "The plan differs: the incomplete dump holds pages 00h-01h, this run reads pages 00h-00h."};
  const auto otherFirmware = [](ResumeInfo& i) { i.Ident.FirmwareVersion = "42Ea"; };
  const QStringList firmwareSays = {"cannot be resumed", "The firmware differs",
                                    "Start again and throw it away?"};
  const QList<TableCase> cases = {
      {"other pages, cancelled", 0, false, {}, false, otherPages, 3, PartOutcome::Kept},
      {"other pages, closed", 0, false, {}, false, otherPages, -1, PartOutcome::Kept},
      {"other pages, resumed with its own",
       0,
       false,
       {},
       false,
       otherPages,
       1,
       PartOutcome::ResumedOwn},
      {"other options, resumed with its own",
       1,
       true,
       {},
       false,
       {"with 0000-7FFF"},
       1,
       PartOutcome::ResumedOwn},
      {"other pages, started again", 0, false, {}, false, otherPages, 2, PartOutcome::StartedAgain},
      {"other firmware, cancelled", 0, false, otherFirmware, false, firmwareSays, 2,
       PartOutcome::Kept},
      {"other firmware, started again", 0, false, otherFirmware, false, firmwareSays, 1,
       PartOutcome::StartedAgain},
      {"unusable description, cancelled",
       0,
       false,
       {},
       true,
       {"cannot be used"},
       2,
       PartOutcome::Kept},
  };
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  const int blocks = 10;
  int n = 0;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    const QString path = DumpPath(QString("part%1.bin").arg(n++));
    LeavePart(path, blocks, c.Change);
    if (c.Garbage) {
      QFile description(path + ".part.json");
      ASSERT_TRUE(description.open(QIODevice::WriteOnly));
      description.write("{\"format\": \"something else\"}");
    }
    const QByteArray partBefore = ReadFile(path + ".part");
    const QByteArray descriptionBefore = ReadFile(path + ".part.json");
    LowRamCheck(w)->setChecked(c.LowRam);
    FromPageBox(w)->SetValue(0);
    ToPageBox(w)->SetValue(c.To);
    Replies.prepend(qMakePair(QString("The incomplete dump"), c.Answer));
    Dialogs.clear();
    Sim->ClearCounters();
    ClickRun(path);

    const QStringList asked = DialogsOf("Ask").filter("The incomplete dump");
    ASSERT_EQ(asked.size(), 1) << Dialogs.join("|").toStdString();
    EXPECT_TRUE(asked[0].contains(path + ".part")) << asked[0].toStdString();
    for (const QString& text : c.Says)
      EXPECT_TRUE(asked[0].contains(text)) << asked[0].toStdString();
    switch (c.Outcome) {
    case PartOutcome::Kept:
      EXPECT_TRUE(ReadFile(path + ".part") == partBefore);
      EXPECT_TRUE(ReadFile(path + ".part.json") == descriptionBefore);
      EXPECT_FALSE(QFile::exists(path));
      EXPECT_EQ(Sim->CommandCount(), 0); // nothing was asked of the handbox
      EXPECT_EQ(ToPageBox(w)->Value(), c.To);
      break;
    case PartOutcome::ResumedOwn:
      EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}, {High(1), kHalf}}));
      EXPECT_EQ(CommandsStartingWith("R"), 2 * (128 - blocks + 1)); // and the block at the seam
      EXPECT_EQ(ToPageBox(w)->Value(), 1);
      EXPECT_FALSE(LowRamCheck(w)->isChecked());
      EXPECT_FALSE(QFile::exists(path + ".part"));
      break;
    case PartOutcome::StartedAgain:
      EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}}));
      EXPECT_FALSE(QFile::exists(path + ".part"));
      EXPECT_FALSE(QFile::exists(path + ".part.json"));
      break;
    }
  }
}

// The question about a part that fits gives the same way out: Cancel, or closing
// it, leaves the part as it was and reads nothing.
TEST_F(AppPartTest, CancellingTheResumeQuestionKeepsThePart) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(1);
  for (int answer : {3, -1}) {
    SCOPED_TRACE(answer);
    const QString path = DumpPath(QString("keep%1.bin").arg(answer));
    LeavePart(path, 10);
    const QByteArray partBefore = ReadFile(path + ".part");
    Replies.prepend(qMakePair(QString("Resume the incomplete dump"), answer));
    Sim->ClearCounters();
    ClickRun(path);
    EXPECT_TRUE(ReadFile(path + ".part") == partBefore);
    EXPECT_TRUE(QFile::exists(path + ".part.json"));
    EXPECT_EQ(Sim->CommandCount(), 0);
  }
}

// A signal while the question is up: nobody answers, so the part stays as it was,
// and the run sends the handbox nothing (the window's closing checks do, after it).
TEST_F(AppPartTest, ASignalDuringThePartQuestionKeepsThePart) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  const QString path = DumpPath("signal.bin");
  LeavePart(path, 10);
  const QByteArray partBefore = ReadFile(path + ".part");
  Replies.prepend(qMakePair(QString("The incomplete dump"), -2)); // left to the user
  ConditionalAction signal(
      [] {
        QWidget* up = QApplication::activeModalWidget();
        auto* text = up ? up->findChild<QLabel*>("Message") : nullptr;
        return text && text->text().startsWith("The incomplete dump");
      },
      [&] { w.CloseBySignal(); });
  // Taken at the close request that starts the window's closing checks (the first
  // with no run going), before they talk to the handbox.
  int sentByTheRun = -1;
  EventWatch closing(&w, [&](QEvent* e) {
    if (e->type() == QEvent::Close && sentByTheRun < 0 && !w.RunActive())
      sentByTheRun = Sim->CommandCount();
  });
  Sim->ClearCounters();
  ClickRun(path);
  ASSERT_TRUE(signal.Done);
  EXPECT_TRUE(ReadFile(path + ".part") == partBefore);
  EXPECT_TRUE(QFile::exists(path + ".part.json"));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 5000));
  EXPECT_EQ(sentByTheRun, 0);
}

// Following the program's advice after a pulled cable: the handbox found again
// keeps the pages of the run, and the same file name resumes the part.
TEST_F(AppTest, AfterAPulledCableTheSameNameResumes) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(1);
  ReadPoint unplug(w, kHalf + 3 * 256, [&] { // a few blocks into page 01
    const int answered = Sim->CommandCount() + 3;
    Sim->Update([answered](SimConfig& c) { c.VanishAfter = answered; });
  });
  const QString path = DumpPath("pulled.bin");
  ClickRun(path);
  ASSERT_TRUE(unplug.Done);
  const QStringList told = DialogsOf("Show").filter("Dump stopped");
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("Run it again with the same file name")) << told[0].toStdString();
  const qint64 held = QFileInfo(path + ".part").size();
  ASSERT_GT(held, kHalf);

  // Plugged in again; the search finds it.
  Sim.reset();
  StartSim(SimConfig{});
  AutoDetectAgain();
  ASSERT_TRUE(Window->ScopePortForTest().State.ScopeFound);
  EXPECT_EQ(ToPageBox(w)->Value(), 1);

  Replies.prepend(qMakePair(QString("Resume the incomplete dump"), 1));
  Dialogs.clear();
  ClickRun(path);
  EXPECT_EQ(DialogsOf("Ask").filter("Resume the incomplete dump").size(), 1)
      << Dialogs.join("|").toStdString();
  EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}, {High(1), kHalf}}));
  EXPECT_FALSE(QFile::exists(path + ".part"));
}

// A name that holds no regular file (or a link to one) is refused with what it
// is, before the handbox is asked anything, and is left as it was.
TEST_F(AppTest, RunRefusesDumpFilesThatAreNotRegular) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  struct TableCase {
    const char* What;
    QString Suffix; // of the file that is in the way
    QString Kind;
  };
  const QList<TableCase> cases = {
      {"a FIFO as the dump", "", "a FIFO"},
      {"the part a link to a FIFO", ".part", "a symbolic link to a FIFO"},
      {"a folder as the description", ".part.json", "a folder"},
      {"the checksum a link to a device", ".sha256", "a symbolic link to a character device"},
  };
  int n = 0;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    const QString path = DumpPath(QString("odd%1.bin").arg(n++));
    const QString target = path + c.Suffix;
    const QString fifo = DumpPath(QString("fifo%1").arg(n));
    if (c.Kind == "a FIFO") {
      ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (c.Kind == "a symbolic link to a FIFO") {
      ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
      ASSERT_TRUE(QFile::link(fifo, target));
    } else if (c.Kind == "a folder") {
      ASSERT_TRUE(QDir().mkdir(target));
    } else {
      ASSERT_TRUE(QFile::link("/dev/null", target));
    }
    // The save dialog asks before it takes the name of a file that is there.
    ConditionalAction overwrite(
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
        [] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          box->button(QMessageBox::Yes)->click();
        });
    Dialogs.clear();
    Sim->ClearCounters();
    ClickRun(path);
    EXPECT_EQ(overwrite.Done, c.Suffix.isEmpty());
    const QStringList shown = DialogsOf("Show");
    ASSERT_EQ(shown.size(), 1) << Dialogs.join("|").toStdString();
    EXPECT_TRUE(shown[0].startsWith("Cannot write " + path)) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(target + " is " + c.Kind)) << shown[0].toStdString();
    EXPECT_EQ(Sim->CommandCount(), 0);
    EXPECT_TRUE(QFileInfo(target).isSymLink() || QFileInfo(target).exists());
    EXPECT_FALSE(QFileInfo(target).isFile());
    for (const QString& other : {path, path + ".part"}) {
      if (other != target) {
        EXPECT_FALSE(QFileInfo::exists(other)) << other.toStdString();
      }
    }
  }
}

// While a run reads, panel 1 shows its rate and time left; it is cleared after.
TEST_F(AppTest, TheRatePanelShowsDuringARunOnly) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  EXPECT_FALSE(RatePanel(w)->isVisible());
  QString rate, status;
  ConditionalAction seen(
      [&] { return RatePanel(w)->isVisible() && !RatePanel(w)->text().isEmpty(); },
      [&] {
        rate = RatePanel(w)->text();
        status = ConnectionPanel(w)->text();
      });
  ClickRun(DumpPath("rate.bin"));
  ASSERT_TRUE(seen.Done);
  EXPECT_TRUE(QRegularExpression("^\\d+ B/s, \\d+:\\d\\d:\\d\\d left$").match(rate).hasMatch())
      << rate.toStdString();
  EXPECT_FALSE(status.contains("B/s")) << status.toStdString();
  EXPECT_TRUE(RatePanel(w)->text().isEmpty());
  EXPECT_FALSE(RatePanel(w)->isVisible());
}

// A look repaints what it changed: a new rate that fits the panel repaints the
// panel alone (the status bar is laid out again only when the panel has to
// widen for it), and the bar the stretch its end moves over.
TEST_F(AppTest, ALookRepaintsOnlyWhatItChanged) {
  SimConfig paced; // a run long enough for several rates
  paced.PaceAtLineRate = true;
  StartSim(paced);
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  // While the reading runs, from the first rate on: showing the panel is its
  // first widening, whose resize comes as it shows, before it counts as visible.
  // The closing steps after the cancel change the status line.
  QStringList rates;
  bool cancelled = false;
  auto reading = [&] { return !rates.isEmpty() && !cancelled && RatePanel(w)->isVisible(); };
  int widenings = 0, layouts = 0;
  EventWatch panelResizes(RatePanel(w), [&](QEvent* e) {
    if (e->type() != QEvent::Resize || cancelled) return;
    const auto* resize = static_cast<QResizeEvent*>(e);
    if (resize->size().width() > resize->oldSize().width()) ++widenings;
  });
  EventWatch statusLayouts(StatusLine(w), [&](QEvent* e) {
    if (e->type() == QEvent::LayoutRequest && reading()) ++layouts;
  });
  PaintedWidths barPaints(ProgressBar(w));
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QString rate = RatePanel(w)->text();
    if (!RatePanel(w)->isVisible() || !rate.contains("B/s") || rates.contains(rate)) return;
    rates << rate;
    if (rates.size() == 5) {
      cancelled = true;
      RunButton(w)->click(); // cancel
    }
  });
  watch.start(5);
  ClickRun(DumpPath("steady.bin"));
  ASSERT_GE(rates.size(), 5) << Dialogs.join("|").toStdString();
  EXPECT_LE(layouts, widenings) << rates.join(" | ").toStdString();
  // A new page and the run's end repaint the whole bar; the moves between, a stretch.
  const int whole = ProgressBar(w)->width();
  const auto stretches = std::count_if(barPaints.Widths.begin(), barPaints.Widths.end(),
                                       [&](int width) { return width < whole / 2; });
  EXPECT_GT(stretches, barPaints.Widths.size() / 2);
}

// A handbox that stops answering: the rate it had is not shown as if it still held.
TEST_F(AppTest, TheRatePanelSaysSoWhenTheHandboxStopsAnswering) {
  Timings.DumpReadReply = std::chrono::milliseconds(3500);
  SimConfig paced; // a rate shows only once the reading has gone on for a while
  paced.PaceAtLineRate = true;
  StartSim(paced);
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  ConditionalAction silence([&] { return RatePanel(w)->text().contains("B/s"); },
                            [&] { Sim->Update([](SimConfig& c) { c.DropCommand = "R"; }); });
  QElapsedTimer quiet;
  qint64 saidAfterMs = -1;
  ConditionalAction said(
      [&] { return silence.Done && RatePanel(w)->text() == "waiting for the handbox"; },
      [&] {
        saidAfterMs = quiet.elapsed();
        // Answering again, the handbox lets the cancel end the run at the
        // next read rather than after every try of this one.
        Sim->Update([](SimConfig& c) { c.DropCommand.clear(); });
        RunButton(w)->click();
      });
  ConditionalAction startClock([&] { return silence.Done; }, [&] { quiet.start(); });
  ClickRun(DumpPath("silent.bin"));
  ASSERT_TRUE(said.Done) << Dialogs.join("|").toStdString();
  EXPECT_LT(saidAfterMs, 3400); // before the read gives up
  EXPECT_FALSE(RatePanel(w)->isVisible());
}

TEST_F(AppTest, ShortDownloadRepliesStopTheRunWithoutShiftingTheFile) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(1);
  const QString path = DumpPath("short.bin");
  ReadPoint fault(w, 7 * 256, [&] { Sim->Update([](SimConfig& c) { c.AnswerShort = true; }); });
  ClickRun(path);
  ASSERT_TRUE(fault.Done);

  EXPECT_FALSE(QFile::exists(path)); // never under the name of a complete dump
  const QByteArray dump = ReadFile(path + ".part");
  ASSERT_EQ(dump.size() % 256, 0);
  ASSERT_GE(dump.size(), 6 * 256);
  EXPECT_TRUE(dump == Image({{High(0), dump.size()}}));
  const QString block = HexText(0x80 + dump.size() / 256, 2);
  const QStringList shown = DialogsOf("Show").filter("Dump stopped");
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].contains("page 00h block " + block + "h")) << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains(QString("holds %1 bytes").arg(dump.size())));
  EXPECT_TRUE(shown[0].contains(path + ".part"));

  // The closing steps and the way out of download mode still ran.
  EXPECT_TRUE(Sim->Commands().contains("I"));
  EXPECT_EQ(w.ScopePortForTest().Baud(), 9600);
  EXPECT_EQ(RunButton(w)->text(), "&Run");
  EXPECT_FALSE(LogTexts(AppDir() + "/497Dump x00tox01_log.txt")
                   .filter(QRegularExpression("^\\*\\*\\* Error \\*\\*\\* Dump stopped"))
                   .isEmpty());
}

TEST_F(AppTest, ADroppedDownloadReplyIsAskedForAgain) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  Sim->ClearCounters();
  Sim->Update([](SimConfig& c) { c.DropReplyTo = 40; }); // well inside the block requests
  const QString path = DumpPath("dropped.bin");
  ClickRun(path);
  EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}}));
  EXPECT_TRUE(DialogsOf("Show").filter("Dump stopped").isEmpty());
  EXPECT_EQ(CommandsStartingWith("R"), 2 * 128 + 1);
  EXPECT_TRUE(
      LogTexts(AppDir() + "/497Dump x00tox00_log.txt").contains("Short reply (0 bytes), retrying"));
}

TEST_F(AppTest, ShortExtendedPeekStopsNamingTheAddress) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  FromPageBox(w)->SetValue(2);
  ToPageBox(w)->SetValue(2);
  const QString path = DumpPath("peek.bin");
  ReadPoint fault(w, 6 * 128, [&] { Sim->Update([](SimConfig& c) { c.AnswerShort = true; }); });
  ClickRun(path, 2);
  const QByteArray dump = ReadFile(path + ".part");
  ASSERT_EQ(dump.size() % 128, 0);
  ASSERT_GE(dump.size(), 4 * 128);
  EXPECT_TRUE(dump == Image({{High(2), dump.size()}}));
  const QStringList shown = DialogsOf("Show").filter("Dump stopped");
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].contains("address " + HexText(High(2) + dump.size(), 6) + "h"))
      << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains(QString("holds %1 bytes").arg(dump.size())));
  EXPECT_FALSE(QFile::exists(path));
}

// Each of these ends the click before anything is sent to the handbox.
TEST_F(AppTest, RunRefusesBeforeTouchingTheHandbox) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  // A regular file where the folder should be: no one can create the dump there.
  QFile blocker(AppDir() + "/notafolder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  struct TableCase {
    const char* What;
    int From, To;
    QString Path;
    QString Message; // expected message start, empty for none
    int Dialogs;     // save dialogs shown
  };
  const QList<TableCase> cases = {
      {"range", 5, 3, DumpPath("range.bin"), "From page must be lest than or equal to To page", 0},
      {"save dialog cancelled", 0, 1, QString(), QString(), 1},
      {"folder is a file", 0, 1, AppDir() + "/notafolder/dump.bin",
       "Cannot write " + AppDir() + "/notafolder/", 1},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    Dialogs.clear();
    SaveDialogShown = 0;
    Sim->ClearCounters();
    FromPageBox(w)->SetValue(c.From);
    ToPageBox(w)->SetValue(c.To);
    ClickRun(c.Path);
    EXPECT_EQ(SaveDialogShown, c.Dialogs);
    const QStringList shown = DialogsOf("Show");
    if (c.Message.isEmpty()) {
      EXPECT_TRUE(shown.isEmpty());
    } else {
      ASSERT_EQ(shown.size(), 1);
      EXPECT_TRUE(shown[0].startsWith(c.Message)) << shown[0].toStdString();
    }
    EXPECT_EQ(Sim->CommandCount(), 0);
    if (!c.Path.isEmpty()) {
      EXPECT_FALSE(QFile::exists(c.Path));
    }
    EXPECT_EQ(RunButton(w)->text(), "&Run");
  }
}

TEST_F(AppTest, AFullDiskMidRunStopsWithAClearMessage) {
  // A small file system of its own when we may mount one, else /dev/full.
  QTemporaryDir mountPoint;
  QString dir = mountPoint.path();
  const bool mounted =
      QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=40k", "tmpfs", dir}) == 0;
  struct Unmount {
    bool On;
    QString Dir;
    ~Unmount() {
      if (On) QProcess::execute("umount", {Dir});
    }
  } unmount{mounted, dir};
  const QString path = dir + "/full.bin";
  if (!mounted && !QFile::link("/dev/full", path + ".part"))
    GTEST_SKIP() << "neither a small file system nor /dev/full to fill";

  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(1);
  ClickRun(path);

  const QStringList shown = DialogsOf("Show").filter("Could not write to output file");
  ASSERT_EQ(shown.size(), 1);
  const qint64 held = mounted ? QFileInfo(path + ".part").size() : 0;
  EXPECT_TRUE(shown[0].contains(QString("holds %1 bytes").arg(held))) << shown[0].toStdString();
  if (mounted) {
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 2 * kHalf);
    EXPECT_TRUE(ReadFile(path + ".part") == Image({{High(0), kHalf}, {High(1), kHalf}}).left(held));
  }
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(Sim->Commands().contains("I"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(RunButton(w)->text(), "&Run");
}

// LX600 and LX850 keep their download-mode codes after a run; a second run
// must still work.
TEST_F(AppTest, DownloadModeCodesOfLx600AndLx850AreDumpedAgain) {
  for (const char* model : {"lx600", "lx850"}) {
    SCOPED_TRACE(model);
    Window.reset();
    Sim.reset();
    SimConfig config;
    config.Model = model;
    StartSim(config);
    MainWindow& w = OpenWindow(true);
    ToPageBox(w)->SetValue(0);
    for (int run = 0; run < 2; ++run) {
      const QString path = DumpPath(QString("%1-%2.bin").arg(model).arg(run));
      ClickRun(path);
      EXPECT_TRUE(ReadFile(path) == Image({{High(0), kHalf}})) << "run " << run;
    }
    EXPECT_EQ(Window->ScopePortForTest().State.Scope.ScopeModel,
              QString(model) == "lx600" ? 16 : 17);
    const QString word = QString(model) == "lx600" ? "LX600dnld" : "LX850dnld";
    EXPECT_TRUE(QFile::exists(AppDir() + "/" + word + "Dump x00tox00_log.txt"));
  }
}

// An adapter pulled out in download mode: one report of the stop, no late
// time-out message after it, and the stop in both saved logs.
TEST_F(AppTest, APortLostInDownloadModeEndsOnceAndIsLogged) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(1);
  ReadPoint unplug(w, 4 * 256, [&] {
    const int answered = Sim->CommandCount() + 3;
    Sim->Update([answered](SimConfig& c) { c.VanishAfter = answered; });
  });
  ClickRun(DumpPath("lost.bin"));
  ASSERT_TRUE(unplug.Done);
  PumpUntil([] { return false; }, 2500); // a timer left running would fire here
  EXPECT_EQ(DialogsOf("Show").filter("Dump stopped").size(), 1);
  EXPECT_TRUE(DialogsOf("Show").filter("Action Timed out").isEmpty());
  for (const char* suffix : {"_log.txt", "_log_full.txt"}) {
    SCOPED_TRACE(suffix);
    QStringList log = LogTexts(AppDir() + "/497Dump x00tox01" + suffix);
    log.replaceInStrings("[20]", " "); // the full log keeps the spaces coded
    EXPECT_GE(IndexOfText(log, "Doing Page x00"), 0);
    EXPECT_FALSE(
        log.filter(QRegularExpression("^\\*\\*\\* Error \\*\\*\\* Dump stopped")).isEmpty());
    EXPECT_FALSE(log.filter("Short reply").isEmpty());
  }
}

// The same loss with another free line on the machine: the search that follows
// takes that line into use, and the run's log must survive it.
TEST_F(AppTest, APortLostWithAnotherFreeLineKeepsTheRunsLog) {
  Timings.DumpReadReply = std::chrono::milliseconds(300);
  StartSim(SimConfig{});
  SilentLine other(PortsDir(), 2);
  MainWindow& w = OpenWindow(true);
  ASSERT_EQ(w.ScopePortForTest().ComNumber(), 1);
  ToPageBox(w)->SetValue(1);
  ReadPoint unplug(w, 4 * 256, [&] {
    const int answered = Sim->CommandCount() + 3;
    Sim->Update([answered](SimConfig& c) { c.VanishAfter = answered; });
  });
  ClickRun(DumpPath("lost.bin"));
  ASSERT_TRUE(unplug.Done);
  EXPECT_EQ(w.ScopePortForTest().ComNumber(), 2); // the search did move to the other line
  // No download request follows the search there: that line is not the handbox.
  EXPECT_FALSE(other.Received().contains(QByteArray("R\x00", 2)));
  for (const char* suffix : {"_log.txt", "_log_full.txt"}) {
    SCOPED_TRACE(suffix);
    QStringList log = LogTexts(AppDir() + "/497Dump x00tox01" + suffix);
    log.replaceInStrings("[20]", " ");
    const int header = IndexOfText(log, "   Found: \\497Dump ");
    EXPECT_GE(header, 0);
    EXPECT_GE(IndexOfText(log, "Peek Ext: Yes", header), 0);
    const int page = IndexOfText(log, "Doing Page x00", header);
    EXPECT_GT(page, header);
    const QStringList stop =
        log.filter(QRegularExpression("^\\*\\*\\* Error \\*\\*\\* Dump stopped"));
    ASSERT_EQ(stop.size(), 1);
    EXPECT_GT(log.indexOf(stop.first()), page);
    EXPECT_FALSE(log.filter(QRegularExpression("^Try-:COM2")).isEmpty()); // the search's trail
  }
}

// The handbox's 2 s after "I" pass on the worker: meanwhile the window paints,
// takes Cancel and a close request at once, and closes only once the run's
// closing steps are done.
TEST_F(AppTest, TheWindowStaysLiveDuringThePauseAfterLeavingDownloadMode) {
  constexpr qint64 kActsWithinMs = 100;
  Timings.LeavePause = std::chrono::milliseconds(2000);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ToPageBox(w)->SetValue(0);
  Replies.prepend(qMakePair(QString("Data Mode required"), 1));
  w.SetSaveDialogHook([this](QFileDialog* dialog) {
    dialog->selectFile(DumpPath("live.bin"));
    static_cast<QDialog*>(dialog)->accept();
  });
  bool inPause = false;
  // Till the run's end: the close that follows it asks the handbox on this thread.
  LoopGapWatch gaps([&] { return inPause && w.RunActive(); });

  RunButton(w)->click();
  ASSERT_TRUE(PumpUntil(
      [&] { return !Sim->Commands().isEmpty() && Sim->Commands().last() == QByteArray("I"); },
      60000));
  ASSERT_TRUE(w.RunActive()); // the pause has begun, and the click came back long before
  inPause = true;

  int paints = 0;
  EventWatch runButtonPaints(RunButton(w),
                             [&](QEvent* e) { paints += e->type() == QEvent::Paint; });
  QElapsedTimer acted;
  acted.start();
  RunButton(w)->click(); // Cancel
  EXPECT_EQ(RunButton(w)->text(), "&Run");
  EXPECT_TRUE(PumpUntil([&] { return paints > 0; }, kActsWithinMs));
  w.close();
  EXPECT_LT(acted.elapsed(), kActsWithinMs);
  EXPECT_TRUE(w.isVisible()); // the run's closing steps come first
  EXPECT_TRUE(w.RunActive());

  ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 30000));
  inPause = false;
  EXPECT_FALSE(w.RunActive());
  EXPECT_LT(gaps.LongestMs(), kActsWithinMs);
  // The reads were over before the Cancel: the dump is whole, its log saved.
  EXPECT_EQ(ReadFile(DumpPath("live.bin")).size(), kHalf);
  EXPECT_TRUE(QFile::exists(AppDir() + "/497Dump x00tox00_log.txt"));
  EXPECT_FALSE(Sim->InDownloadMode());
}
