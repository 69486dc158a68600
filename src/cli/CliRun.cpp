#include "cli/CliRun.h"

#include "cli/CliOutputs.h"
#include "cli/CliPorts.h"
#include "cli/CliReport.h"
#include "cli/CliSearch.h"
#include "engine/DumpChecksum.h"
#include "engine/DumpPlan.h"
#include "engine/DumpResume.h"
#include "engine/DumpRun.h"
#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "platform/RegularFile.h"
#include "platform/SignalWatch.h"
#include "protocol/Models.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeRead.h"
#include "protocol/ScopeRecovery.h"
#include "protocol/ScopeState.h"
#include "protocol/UnattendedClose.h"
#include "serial/COMPorts.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <deque>
#include <unistd.h>

namespace {
constexpr int kTtyRefreshMs = 200;      // the updating line, a few times a second
constexpr int kJsonProgressMs = 1000;   // progress objects for scripts
constexpr int kPipedLineMs = 10000;     // a log reader sees the run is alive
constexpr qint64 kRateWindowMs = 30000; // the time left follows the recent rate
constexpr qint64 kRateSampleMs = 250;
constexpr int kVerboseRefreshMs = 100;
constexpr int kCompareBlockBytes = 256;
constexpr int kLogSizeBytes = 200000;

// What the run says on stderr: -q leaves only the errors, and the updating
// progress line is ended before any other line is written.
class CliConsole {
public:
  explicit CliConsole(const CliOptions& o) : Quiet(o.Quiet), Json(o.Json) {}

  // The updating line on a terminal, written over itself.
  void ShowLine(const QString& line) {
    if (Quiet) return;
    std::fprintf(stderr, "\r%s\x1b[K", line.toLocal8Bit().constData());
    std::fflush(stderr);
    m_lineShown = true;
  }
  // A remark while the updating line shows goes on a line of its own.
  void BreakLine() {
    if (!m_lineShown) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    m_lineShown = false;
  }
  void Remark(const QString& kind, const QString& text);
  void Question(const QString& text, const QString& b1, const QString& b2, int answer);
  // A remark for the user, not an error of this run.
  void Note(const QString& text);

  const bool Quiet; // -q
  const bool Json;  // --json: scripts get every message too

private:
  bool m_lineShown = false;
};

// ---- progress on stderr ------------------------------------------------------------

class CliProgress {
public:
  explicit CliProgress(CliConsole& console)
      : m_console(console), m_json(console.Json), m_tty(isatty(STDERR_FILENO) == 1) {}

  void Start(const QString& what, qint64 done, qint64 total) {
    m_what = what;
    m_startDone = m_now.Done = done;
    m_now.Total = total;
    m_now.Page.clear();
    m_clock.start();
    m_samples.clear();
    m_samples.push_back({0, done});
    m_lastByteMs = 0;
    m_lastTty = -kTtyRefreshMs;
    m_lastPiped = 0;
    m_lastJson = 0; // the first object once a rate means something
  }
  void Page(const QString& page) {
    m_now.Page = page;
    Measure();
    if (m_json) PrintJson("page", Fields());
    if (m_tty)
      Update();
    else
      Piped();
  }
  void Bytes(qint64 done, qint64 total) {
    const qint64 ms = m_clock.elapsed();
    if (done != m_now.Done) m_lastByteMs = ms;
    m_now.Done = done;
    m_now.Total = total;
    if (m_samples.empty() || ms - m_samples.back().Ms >= kRateSampleMs)
      m_samples.push_back({ms, done});
    // One sample at or before the window's start stays, so the window is full.
    while (m_samples.size() > 2 && ms - m_samples[1].Ms >= kRateWindowMs)
      m_samples.pop_front();
    if (m_tty && ms - m_lastTty >= kTtyRefreshMs) {
      Measure();
      Update();
    }
    if (!m_tty && ms - m_lastPiped >= kPipedLineMs) {
      Measure();
      Piped();
    }
    if (m_json && ms - m_lastJson >= kJsonProgressMs) {
      m_lastJson = ms;
      Measure();
      PrintJson("progress", Fields());
    }
  }
  // The last line: with the rate the reading had, not one the closing steps lower;
  // a run that stopped early shows no time left.
  void End() {
    Measure();
    m_ended = true;
    if (m_tty) {
      Update();
      m_console.BreakLine();
    } else {
      Piped();
    }
  }
  // The reading's own time, from its start to its last byte, and its average rate.
  double ReadingSeconds() const { return m_lastByteMs / 1000.0; }
  double AverageRate() const {
    return m_lastByteMs > 0 ? double(m_now.Done - m_startDone) * 1000.0 / double(m_lastByteMs) : 0;
  }

private:
  struct Sample {
    qint64 Ms;
    qint64 Done;
  };
  void Measure() {
    // Up to the last byte only: the wait for the next one, or the closing steps,
    // are no part of the rate.
    const qint64 now = std::max<qint64>(m_lastByteMs, 1);
    const Sample& first = m_samples.front();
    m_now.Rate =
        now > first.Ms ? double(m_now.Done - first.Done) * 1000.0 / double(now - first.Ms) : 0;
  }
  bool ShowsLeft() const { return !m_ended || m_now.Done >= m_now.Total; }
  QString Line() const { return m_what + ": " + ProgressText(m_now, ShowsLeft()); }
  QJsonObject Fields() const {
    return {{"what", m_what},
            {"page", m_now.Page},
            {"bytes", double(m_now.Done)},
            {"bytes_total", double(m_now.Total)},
            {"rate", qRound(m_now.Rate)},
            {"seconds_left", qRound(SecondsLeft(m_now))}};
  }
  void Update() {
    m_lastTty = m_clock.elapsed();
    m_console.ShowLine(Line());
  }
  void Piped() {
    m_lastPiped = m_clock.elapsed();
    if (!m_console.Quiet) PrintRemark(Line());
  }

  CliConsole& m_console;
  bool m_json;
  bool m_tty;
  bool m_ended = false;
  QString m_what;
  ProgressReport m_now;
  qint64 m_startDone = 0;
  QElapsedTimer m_clock;
  std::deque<Sample> m_samples;
  qint64 m_lastByteMs = 0;
  qint64 m_lastTty = 0, m_lastPiped = 0, m_lastJson = 0;
};

// ---- messages and questions ----------------------------------------------------------

void CliConsole::Remark(const QString& kind, const QString& text) {
  if (!Quiet || kind == "Error") {
    BreakLine();
    PrintRemark(kind + ": " + text);
  }
  if (Json) {
    QString plain = text;
    plain.replace("\r\n", "\n").replace('\r', '\n');
    PrintJson("message", {{"kind", kind.toLower()}, {"text", plain}});
  }
}

void CliConsole::Question(const QString& text, const QString& b1, const QString& b2, int answer) {
  const QString chosen = answer == 1 ? b1 : answer == 2 ? b2 : QString("(closed)");
  if (!Quiet) {
    BreakLine();
    PrintRemark("Question: " + text + " [" + b1 + " / " + b2 + "] -> " + chosen);
  }
  if (Json)
    PrintJson("question", {{"text", text}, {"buttons", QJsonArray{b1, b2}}, {"answer", chosen}});
}

void CliConsole::Note(const QString& text) {
  if (Quiet) return;
  BreakLine();
  PrintRemark(text);
}

// Nobody answers: every message is a line, every question gets the flag's or the
// safe answer, and the run goes on. A text the run has shown already (one for
// every time-out, say) is not shown again; scripts still get each one.
class CliPrompter : public UserPrompter {
public:
  CliPrompter(const CliOptions& o, CliConsole& console) : O(o), m_console(console) {}
  void Message(const QString& text) override { Once("Message", text); }
  void Flash(const QString& text) override { Once("Notice", text); }
  void Plain(const QString& text) override { Once("Error", text); }
  int Choice(const QString& text, const QString& b1, const QString& b2, int focus) override {
    int answer = SafeAnswer(text, b1, b2, focus, State && State->HandboxBaudChanged);
    if (text.startsWith("Current baud is set to ")) answer = O.FasterBaud ? 1 : 2;
    m_console.Question(text, b1, b2, answer);
    return answer;
  }

  const ConnectionState* State = nullptr; // of the session's port

private:
  void Once(const QString& kind, const QString& text) {
    const bool seen = m_shown.contains(kind + text);
    m_shown.insert(kind + text);
    if (!seen) {
      m_console.Remark(kind, text);
    } else if (O.Json) {
      QString plain = text;
      PrintJson("message", {{"kind", kind.toLower()},
                            {"text", plain.replace("\r\n", "\n").replace('\r', '\n')}});
    }
  }
  const CliOptions& O;
  CliConsole& m_console;
  QSet<QString> m_shown;
};

// ---- the session -----------------------------------------------------------------------

// The recovery's events, and a signal's stop of an identification.
class CliLinkEvents : public RecoveryEvents {
public:
  explicit CliLinkEvents(const bool& cancel) : m_cancel(cancel) {}
  bool StopRequested(ScopePort&) override { return m_cancel; }

private:
  const bool& m_cancel;
};

struct CliSession {
  explicit CliSession(const CliOptions& o) : O(o), Console(o), Prompts(o, Console) {
    if (o.QuickTimings) Port.SetTimings(kQuickTimings);
    Prompts.State = &Port.State;
  }
  const CliOptions& O;
  CliConsole Console;
  CliPrompter Prompts;
  bool Cancel = false;
  CliLinkEvents Recovery{Cancel}; // outlives the port that reports to it
  ScopePort Port;
  FilteredLog Memo;
  int Signal = 0;
  bool DumpStarted = false; // the dump engine has talked to the handbox
  bool Reading = false;     // the dump's reads are under way: a cancel finishes the block
  // The result line, printed once the handbox is closed so that it comes last.
  bool HasResult = false;
  QJsonObject ResultFields;
  int ResultCode = kExitComplete;
  // The run under way, for a second SIGINT.
  DumpFile* File = nullptr;
  QString LogName;
};
void Result(CliSession& s, const QString& status, int code, QJsonObject fields = {}) {
  fields.insert("status", status);
  fields.insert("exit_code", code);
  s.ResultFields = fields;
  s.ResultCode = code;
  s.HasResult = true;
}

void PrintResult(const CliSession& s) {
  if (s.O.Json && s.HasResult) PrintJson("result", s.ResultFields);
}

// A second SIGINT: the block under way is dropped, but the handbox still gets its
// "I" and the logs are saved; the part keeps the whole reads written so far.
[[noreturn]] void StopAtOnce(CliSession& s) {
  s.Console.BreakLine();
  PrintRemark("Second interrupt: the block under way is dropped");
  try {
    if (s.Port.State.InDownloadMode && s.Port.Open()) {
      s.Port.WriteString("I");
      s.Port.Pause(s.Port.Timings().LeavePause);
      s.Port.SetBaud(kNormalBaud);
    }
    s.Port.AddStringtoLog("*** Error *** Dump stopped by a second interrupt");
    RefreshLog(s.Port);
    QJsonObject fields;
    if (s.File) {
      QString why;
      if (!s.File->Close(why)) PrintRemark(why);
      s.File->LeaveIncomplete();
      fields.insert("part", s.File->PartName);
      fields.insert("bytes", double(s.File->Written));
      if (!s.File->Describe(why)) PrintRemark("The part cannot be resumed: " + why);
      PrintRemark(QString("The dump is incomplete: %1 holds %2 bytes.")
                      .arg(s.File->PartName)
                      .arg(s.File->Written));
    }
    if (!s.LogName.isEmpty()) SaveLog(s.LogName, s.Port);
    ClosePort(s.Port);
    Result(s, "cancelled", kExitInterrupted, fields);
    PrintResult(s);
  } catch (const std::exception& e) {
    PrintRemark("Error: " + ErrorMessage(e));
  }
  std::fflush(nullptr);
  _exit(kExitInterrupted);
}

void OnSignal(CliSession& s, int signo, int sigints) {
  if (s.Signal == 0) s.Signal = signo;
  if (signo == SIGINT && sigints >= 2) StopAtOnce(s);
  if (s.Cancel) return;
  s.Cancel = true;
  s.Console.BreakLine();
  if (s.Reading)
    PrintRemark(QString("Cancelling (%1): the block under way is finished, then the handbox is "
                        "left out of download mode at 9600 baud")
                    .arg(strsignal(signo)));
  else
    PrintRemark(QString("Cancelling (%1)").arg(strsignal(signo)));
}

void OpenSession(CliSession& s) {
  InitAppFolders(QCoreApplication::applicationFilePath());
  IniFileName = SettingsFileName();
  s.Port.SetBaud(115200);
  s.Port.InSize = 32768;
  s.Port.OutSize = 8192;
  s.Port.SetLogSize(kLogSizeBytes);
  s.Port.LogMemo = &s.Memo;
  InitPort(s.Port, "Harvix");
  BindPortEvents(s.Port);
  s.Port.SetEvents(&s.Recovery);
}

// However a command ends, and before identify --all goes to the next port: out
// of download mode, back at 9600, the port closed.
void LeavePort(CliSession& s) {
  // Cancelled before the dump asked for anything, a handbox not found in download
  // mode is as the search found it: the port just closes, within the second.
  const bool untouched = s.Cancel && !s.DumpStarted && !s.Port.State.InDownloadMode;
  try {
    if (s.Port.Open() && (s.Port.State.ScopeFound || s.Port.State.InDownloadMode) && !untouched) {
      LeaveDownloadMode(s.Port);
      CanClosePort(s.Port);
    }
  } catch (const std::exception& e) {
    s.Console.Remark("Error", ErrorMessage(e));
  }
  try {
    if (s.Port.Open()) ClosePort(s.Port);
  } catch (const std::exception& e) {
    s.Console.Remark("Error", ErrorMessage(e));
  }
}

void CloseSession(CliSession& s) {
  LeavePort(s);
}

int SignalExit(const CliSession& s) {
  return SignalWatch::ExitCodeFor(s.Signal);
}

// ---- ports ---------------------------------------------------------------------------------

int RunPorts(CliSession& s) {
  const QList<CliPort> ports = ListCliPorts();
  for (const CliPort& p : ports) {
    if (s.O.Json) {
      PrintJson("port", {{"port", "COM" + QString::number(p.Number)},
                         {"number", p.Number},
                         {"device", p.Device},
                         {"description", p.Description},
                         {"state", p.State}});
    } else {
      std::printf("%-7s %-20s %-30s %s\n", qPrintable("COM" + QString::number(p.Number)),
                  qPrintable(p.Device), qPrintable(p.Description), qPrintable(p.State));
    }
  }
  if (ports.isEmpty() && !s.O.Json) s.Console.Note("No valid COM ports found");
  std::fflush(stdout);
  Result(s, "complete", kExitComplete, {{"ports", int(ports.size())}});
  return kExitComplete;
}

// ---- identify -----------------------------------------------------------------------------

QJsonArray Methods(const CliSession& s) {
  QJsonArray m;
  const int model = s.Port.State.Scope.ScopeModel;
  if (IsAcceptedModel(model) || s.Port.State.InDownloadMode)
    m.append(MethodKey(DumpMethod::Download));
  if (s.Port.State.Scope.ExtPeekOk) m.append(MethodKey(DumpMethod::ExtendedPeek));
  if (s.Port.State.Scope.PeekOk) m.append(MethodKey(DumpMethod::StandardPeek));
  return m;
}

QJsonObject Identity(CliSession& s) {
  return {{"port", "COM" + QString::number(s.Port.ComNumber())},
          {"device", ComDevicePath(s.Port.ComNumber())},
          {"baud", s.Port.Baud()},
          {"model", int(s.Port.State.Scope.ScopeModel)},
          {"model_name", ModelStatusName(s.Port.State.Scope.ScopeModel)},
          {"product", s.Port.State.Scope.ProductName},
          {"firmware_version", s.Port.State.Scope.VersionNumber},
          {"firmware_name", s.Port.State.Scope.FirmwareVersion},
          {"firmware_date", s.Port.State.Scope.FirmwareDate},
          {"firmware_time", s.Port.State.Scope.FirmwareTime},
          {"download_mode", s.Port.State.InDownloadMode},
          {"parked", s.Port.State.IsParked},
          {"methods", Methods(s)},
          {"dumpable", IsAcceptedModel(s.Port.State.Scope.ScopeModel) &&
                           ModelRow(s.Port.State.Scope.ScopeModel).Range.ToMax != 0}};
}

// Finds the handbox as the options say; false (with the reason told) when none
// answers. A cancel ends the search and is no finding.
bool Find(CliSession& s, const QString& portArg) {
  QString why;
  const bool found =
      FindHandbox(s.Port, portArg, s.O.Baud, why, [&s] { return s.Cancel; }) && !s.Cancel;
  if (!found && !s.Cancel) s.Console.Remark("Error", why);
  return found;
}

bool Find(CliSession& s) {
  return Find(s, s.O.Port);
}

// Why the handbox found cannot be dumped, or empty.
QString NotDumpableText(const CliSession& s) {
  const int model = s.Port.State.Scope.ScopeModel;
  if (IsAcceptedModel(model) && ModelRow(model).Range.ToMax != 0) return QString();
  return QString("The %1 (model %2) cannot be dumped").arg(ModelStatusName(model)).arg(model);
}

void PrintIdentity(CliSession& s) {
  const QJsonObject id = Identity(s);
  if (s.O.Json) {
    PrintJson("identify", id);
    return;
  }
  QStringList methods;
  for (const QJsonValue& v : id["methods"].toArray())
    methods << v.toString().replace('_', ' ');
  const QString notDumpable = NotDumpableText(s);
  std::printf("Model:     %d %s\n", int(s.Port.State.Scope.ScopeModel),
              qPrintable(ModelStatusName(s.Port.State.Scope.ScopeModel)));
  std::printf("Product:   %s\n", qPrintable(s.Port.State.Scope.ProductName));
  std::printf("Firmware:  %s  %s %s\n", qPrintable(s.Port.State.Scope.VersionNumber),
              qPrintable(s.Port.State.Scope.FirmwareDate),
              qPrintable(s.Port.State.Scope.FirmwareTime));
  std::printf("Methods:   %s\n",
              qPrintable(notDumpable.isEmpty() ? methods.join(", ") : "none: " + notDumpable));
  std::printf("Port:      %s (%s)\n", qPrintable(id["port"].toString()),
              qPrintable(id["device"].toString()));
  std::printf("Baud:      %d\n", s.Port.Baud());
  std::fflush(stdout);
}

int RunIdentify(CliSession& s) {
  if (!s.O.All) {
    if (!Find(s)) {
      if (s.Cancel) return SignalExit(s);
      Result(s, "no_handbox", kExitNoHandbox);
      return kExitNoHandbox;
    }
    PrintIdentity(s);
    Result(s, "complete", kExitComplete);
    return kExitComplete;
  }
  // Every free port in turn, each searched as --port would search it.
  int found = 0;
  for (const CliPort& p : ListCliPorts()) {
    if (s.Cancel) break;
    if (p.State != "free") continue;
    const QString caption = "COM" + QString::number(p.Number);
    QString why;
    if (FindHandbox(s.Port, caption, s.O.Baud, why, [&s] { return s.Cancel; }) && !s.Cancel) {
      PrintIdentity(s);
      ++found;
    }
    LeavePort(s);
  }
  if (s.Cancel) return SignalExit(s);
  if (found == 0) {
    s.Console.Remark("Error", "No handbox answered on the free ports");
    Result(s, "no_handbox", kExitNoHandbox, {{"handboxes", 0}});
    return kExitNoHandbox;
  }
  Result(s, "complete", kExitComplete, {{"handboxes", found}});
  return kExitComplete;
}

// ---- dump ----------------------------------------------------------------------------------

// The engine's side on a terminal: progress, remarks, and the answers of the flags.
class CliObserver : public DumpObserver {
public:
  CliObserver(CliSession& s, const QString& what, std::optional<bool> download = std::nullopt)
      : S(s), Progress(s.Console), What(what), FixedDownload(download) {}
  bool CancelRequested() override { return S.Cancel; }
  bool AskDownload() override {
    Asked = true;
    Answer = FixedDownload.value_or(!S.O.Peek);
    S.Console.Question("Data Mode required", "Download", "Peek", Answer ? 1 : 2);
    return Answer;
  }
  void OfferFasterBaud(ScopePort& port) override { ::OfferFasterBaud(port); }
  void ShowMessage(const QString& text) override { S.Console.Remark("Message", text); }
  void SetStatus(const QString& text) override {
    if (S.O.Json) PrintJson("status", {{"text", text}});
  }
  void SetLabel(const QString& text) override {
    const QString page = PageOfLabel(text);
    if (page.isEmpty() || page == Page) return;
    Page = page;
    Progress.Page(page);
  }
  void SetProgressMax(int) override {}
  void SetProgress(int) override {}
  void Spin(int) override {}
  void ReadingStarts() override {
    S.Reading = true;
    const bool download = !Asked || Answer;
    Method = Resumed                        ? ResumedMethod
             : download                     ? DumpMethod::Download
             : S.Port.State.Scope.ExtPeekOk ? DumpMethod::ExtendedPeek
                                            : DumpMethod::StandardPeek;
    Plan.Method = Method;
    Plan.Model = S.Port.State.Scope.ScopeModel;
    Progress.Start(What, Skip, DumpSize(Plan));
    if (S.O.Json)
      PrintJson("start", {{"what", What},
                          {"method", MethodKey(Method)},
                          {"bytes", double(Skip)},
                          {"bytes_total", double(DumpSize(Plan))}});
  }
  void ReadingEnds() override {
    S.Reading = false;
    Progress.End();
  }
  void RestoreCursor() override {}
  void BytesDone(qint64 done, qint64 total) override { Progress.Bytes(done, total); }

  CliSession& S;
  CliProgress Progress;
  QString What;
  std::optional<bool> FixedDownload;
  DumpPlan Plan;
  bool Resumed = false;
  DumpMethod ResumedMethod = DumpMethod::Download;
  qint64 Skip = 0;
  bool Asked = false;
  bool Answer = true;
  DumpMethod Method = DumpMethod::Download;
  QString Page;
};

// Where the first read and the second differ, by blocks of the layout.
QList<qint64> DifferingBlocks(const DumpPlan& plan, const QByteArray& a, const QByteArray& b) {
  QList<qint64> blocks;
  qint64 at = 0;
  for (const DumpSpan& span : DumpSpans(plan)) {
    // Extended peek reads 128 bytes at a time; the other reads compare by 256.
    const int unit = span.ReadBytes == kPeekBlockBytes ? kPeekBlockBytes : kCompareBlockBytes;
    const qint64 bytes = qint64(span.Reads) * span.ReadBytes;
    for (qint64 o = 0; o < bytes; o += unit) {
      const int n = int(std::min<qint64>(unit, bytes - o));
      if (a.mid(at + o, n) != b.mid(at + o, n))
        blocks << qint64(span.Page) * 0x10000 + span.Offset + o;
    }
    at += bytes;
  }
  return blocks;
}

QString PagesText(const DumpPlan& p) {
  return HexText(p.From, 2) + "-" + HexText(p.To, 2);
}

QString ChecksumOf(const QString& name) {
  QFile f(ChecksumName(name));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(f.readLine()).section(' ', 0, 0).trimmed();
}

// True when the run may not write one of its files: the refusal is told and reported.
bool RefuseOutputs(CliSession& s, const DumpOutputs& outputs) {
  const QString why = CheckDumpOutputs(outputs, s.O.Force);
  if (why.isEmpty()) return false;
  s.Console.Remark("Error", why);
  Result(s, "refused", kExitUsage, {{"file", outputs.Dump}, {"log", outputs.Log}});
  return true;
}

// What a resumed run would find in the part beside name, with the method the
// options ask for (none: the part's own).
ResumePoint ResumePointFor(const CliSession& s, const QString& name, const DumpPlan& plan) {
  DumpIdent ident = CurrentDumpIdent(s.Port.State.Scope);
  ident.Model = plan.Model;
  std::optional<DumpMethod> method;
  if (s.O.MethodGiven)
    method = !s.O.Peek                      ? DumpMethod::Download
             : s.Port.State.Scope.ExtPeekOk ? DumpMethod::ExtendedPeek
                                            : DumpMethod::StandardPeek;
  return FindResumablePart(name, plan, ident, method);
}

// Finds the handbox for a dump; an exit code when there is none, or none that can be dumped.
std::optional<int> FindDumpable(CliSession& s) {
  if (!Find(s)) {
    if (s.Cancel) {
      Result(s, "cancelled", SignalExit(s));
      return SignalExit(s);
    }
    Result(s, "no_handbox", kExitNoHandbox);
    return kExitNoHandbox;
  }
  if (const QString why = NotDumpableText(s); !why.isEmpty()) {
    s.Console.Remark("Error", why);
    Result(s, "not_dumpable", kExitNoHandbox);
    return kExitNoHandbox;
  }
  return std::nullopt;
}

// What the options ask of the handbox found; usage says why the handbox cannot
// give it, and is empty when it can.
DumpPlan PlanFromOptions(const CliSession& s, QString& usage) {
  const CliOptions& o = s.O;
  const int model = s.Port.State.Scope.ScopeModel;
  const ModelRecord& row = ModelRow(model);
  DumpPlan plan;
  plan.Model = model;
  plan.LowRam = o.Low;
  plan.LowOnly = o.Only;
  plan.NoLog = !o.LogBulk;
  const int fromMin = row.Range.FromMax >= 0 ? row.Range.FromMin : 0;
  const int fromMax = row.Range.FromMax >= 0 ? row.Range.FromMax : row.Range.ToMax;
  plan.From = o.From.value_or(fromMin);
  plan.To = o.To.value_or(row.Range.ToMax);
  usage.clear();
  if (plan.From < fromMin || plan.From > fromMax || plan.To < fromMin || plan.To > row.Range.ToMax)
    usage = QString("--pages %1 is outside the pages of the %2: %3-%4")
                .arg(PagesText(plan), ModelStatusName(model), HexText(fromMin, 2),
                     HexText(row.Range.ToMax, 2));
  else if (o.Low && !row.LowRamUsable)
    usage = QString("The %1 has no low RAM to dump (--low, --only)").arg(ModelStatusName(model));
  else if (o.Peek && !o.Resume && (!s.Port.State.Scope.PeekOk || s.Port.State.InDownloadMode))
    usage = QString("The %1 (model %2) can only be read in download mode: leave out --method peek")
                .arg(ModelStatusName(model))
                .arg(model);
  return plan;
}

// Does with the part beside name what the options ask: --resume finds where it
// goes on (into resume), --restart removes it. An exit code when the run ends here.
std::optional<int> TakePart(CliSession& s, const QString& name, const DumpPlan& plan,
                            const QJsonObject& files, std::optional<DumpResume>& resume) {
  const QString partName = ResumePartName(name);
  if (s.O.Resume) {
    const ResumePoint point = ResumePointFor(s, name, plan);
    if (!point.Offset) {
      s.Console.Remark("Error", point.Reason);
      Result(s, "refused", kExitNoHandbox, files);
      return kExitNoHandbox;
    }
    resume = point.Resume();
  } else if (s.O.Restart && EntryExists(partName)) {
    QFile part(partName);
    if (!part.remove()) {
      s.Console.Remark("Error",
                       "Could not remove " + partName + " to start again: " + part.errorString());
      Result(s, "refused", kExitUsage, files);
      return kExitUsage;
    }
    RemoveResumeDescription(name);
    s.Console.Note("Removed " + partName + "; starting again");
  }
  return std::nullopt;
}

// Takes up the part to resume, or creates the file; an exit code when neither can be.
std::optional<int> OpenDumpFile(CliSession& s, DumpFile& file,
                                const std::optional<DumpResume>& resume, const QJsonObject& files,
                                CliObserver& observer) {
  QString why;
  if (!resume) {
    if (file.Create(why)) return std::nullopt;
    s.Console.Remark("Error", "Could not create output file\r" + file.Name + "\r(" + why + ")");
    Result(s, "refused", kExitUsage, files);
    return kExitUsage;
  }
  if (!file.Reopen(resume->Offset, why)) {
    s.Console.Remark("Error", "Could not take up " + file.PartName + " (" + why + ")");
    Result(s, "refused", kExitUsage, files);
    return kExitUsage;
  }
  observer.Resumed = true;
  observer.ResumedMethod = resume->Method;
  observer.Skip = resume->Offset;
  s.Console.Note(QString("Resuming %1 from byte %2").arg(file.PartName).arg(resume->Offset));
  return std::nullopt;
}

// The exit of a dump that did not complete, with its result told.
int IncompleteExit(CliSession& s, DumpOutcome outcome, const DumpFile& file, const QString& name,
                   QJsonObject& files) {
  // The handbox does not hold the part's bytes: another --resume meets the same.
  if (outcome == DumpOutcome::ResumeRefused && !s.Cancel) {
    files.insert("part", file.PartName);
    Result(s, "refused", kExitNoHandbox, files);
    return kExitNoHandbox;
  }
  const bool partLeft = EntryExists(file.PartName);
  if (partLeft) files.insert("part", file.PartName);
  if (QFile::exists(ResumeDescriptionName(name)))
    s.Console.Note("Continue it with the same options and --resume -o \"" + name + "\"");
  // 3 says a part was left; a run that stopped before it wrote one failed.
  const int code = s.Cancel ? SignalExit(s) : partLeft ? kExitIncomplete : kExitNoHandbox;
  Result(s, s.Cancel ? "cancelled" : partLeft ? "incomplete" : "failed", code, files);
  return code;
}

// --verify: the range read a second time with the method of the first, and
// every block that differs printed.
int VerifyDump(CliSession& s, const DumpPlan& plan, DumpMethod method, const QString& name,
               const QString& logName, QJsonObject& files) {
  // Held in memory: a dump is a few MB, and nothing of it can outlive the
  // program, however it ends.
  DumpFile second("The second read", DumpStore::Memory);
  QString unused;
  second.Create(unused);
  DumpPlan again = plan;
  s.Port.State.Scope.ScopeModel = static_cast<uint8_t>(plan.Model); // as identified, not as left
  CliObserver verifier(s, "verify", method == DumpMethod::Download);
  verifier.Plan = again;
  DumpOutcome secondOutcome = DumpOutcome::Incomplete;
  try {
    secondOutcome = RunDump(s.Port, again, second, logName, verifier);
  } catch (const std::exception& e) {
    s.Console.Remark("Error", ErrorMessage(e));
  }
  if (secondOutcome != DumpOutcome::Complete || verifier.Method != method) {
    const int code = s.Cancel ? SignalExit(s) : kExitIncomplete;
    s.Console.Remark("Error", "The second read stopped early; nothing was compared");
    Result(s, "verify_incomplete", code, files);
    return code;
  }
  QFile f1(name);
  f1.open(QIODevice::ReadOnly);
  DumpPlan layout = plan;
  layout.Method = method;
  const QList<qint64> blocks = DifferingBlocks(layout, f1.readAll(), second.Bytes());
  for (qint64 address : blocks) {
    if (s.O.Json)
      PrintJson("difference", {{"address", AddressText(address)}});
    else
      std::printf("Differs: block at %s\n", qPrintable(AddressText(address)));
  }
  std::fflush(stdout);
  s.Port.AddStringtoLog(QString("Verify: %1 blocks differ").arg(blocks.size()));
  RefreshLog(s.Port);
  SaveLog(logName, s.Port);
  files.insert("differences", int(blocks.size()));
  s.Console.Note(blocks.isEmpty() ? QString("Verify: the second read is identical")
                                  : QString("Verify: %1 blocks differ").arg(blocks.size()));
  const int code = s.Cancel ? SignalExit(s) : blocks.isEmpty() ? kExitComplete : kExitDifferences;
  Result(s, blocks.isEmpty() ? "complete" : "differences", code, files);
  return code;
}

int RunDumpCommand(CliSession& s) {
  const CliOptions& o = s.O;
  // A named file is checked before the search, so a run that could not keep what
  // it reads asks nothing of the handbox; the default name needs the model.
  if (!o.Output.isEmpty() && RefuseOutputs(s, DumpOutputsFor(o.Output, o.LogDir)))
    return kExitUsage;
  if (const std::optional<int> code = FindDumpable(s)) return *code;
  QString usage;
  const DumpPlan plan = PlanFromOptions(s, usage);
  if (!usage.isEmpty()) {
    s.Console.Remark("Error", usage);
    Result(s, "usage", kExitUsage);
    return kExitUsage;
  }

  const QString stem = DumpStem(plan).mid(1); // without the leading separator
  // Checked again: the search may have taken a while.
  const DumpOutputs outputs = DumpOutputsFor(
      o.Output.isEmpty() ? QDir::current().filePath(stem + ".bin") : o.Output, o.LogDir);
  if (RefuseOutputs(s, outputs)) return kExitUsage;
  const QString& name = outputs.Dump;
  const QString& logName = outputs.Log;
  QJsonObject files{{"file", name}, {"log", logName}};

  const QString partName = ResumePartName(name);
  if (!o.Resume && !o.Restart && EntryExists(partName)) {
    s.Console.Remark("Error", PartRefusal(partName, ResumePointFor(s, name, plan)));
    Result(s, "refused", kExitUsage, files);
    return kExitUsage;
  }

  LogDumpHeader(s.Port, plan.Model);
  std::optional<DumpResume> resume;
  CliObserver observer(s, "dump");
  if (const std::optional<int> code = TakePart(s, name, plan, files, resume)) return *code;
  // Made only now: a file object that goes unused removes its part.
  DumpFile file(name);
  if (const std::optional<int> code = OpenDumpFile(s, file, resume, files, observer)) return *code;
  // A signal during the identification: nothing more is asked of the handbox.
  if (s.Cancel) {
    Result(s, "cancelled", SignalExit(s), files);
    return SignalExit(s);
  }

  observer.Plan = plan;
  s.DumpStarted = true;
  s.File = &file;
  s.LogName = logName;
  QString fault;
  DumpOutcome outcome = DumpOutcome::Incomplete;
  try {
    outcome = RunDump(s.Port, plan, file, logName, observer, resume);
  } catch (const std::exception& e) {
    fault = ErrorMessage(e);
  }
  s.File = nullptr;
  if (!fault.isEmpty()) s.Console.Remark("Error", fault);

  files.insert("method", MethodKey(observer.Method));
  files.insert("bytes", double(file.Written));
  files.insert("bytes_total", double(DumpSize(observer.Plan)));
  if (outcome != DumpOutcome::Complete) return IncompleteExit(s, outcome, file, name, files);
  files.insert("sha256", ChecksumOf(name));
  s.Console.Note(SummaryText(name, file.Written, files["sha256"].toString(),
                             observer.Progress.ReadingSeconds(), observer.Progress.AverageRate()));
  if (!o.Verify || s.Cancel) {
    const int code = s.Cancel ? SignalExit(s) : kExitComplete;
    Result(s, "complete", code, files);
    return code;
  }
  return VerifyDump(s, plan, observer.Method, name, logName, files);
}
} // namespace

// -v: the communication log's lines on stderr, as they reach the log.
class VerboseLog {
public:
  explicit VerboseLog(CliSession& s) : S(s) {
    if (!s.O.Verbose) return;
    QObject::connect(&m_timer, &QTimer::timeout, [this] { RunGuarded([this] { Show(); }); });
    m_timer.start(kVerboseRefreshMs);
  }
  ~VerboseLog() { Show(); }
  void Show() {
    if (!S.O.Verbose) return;
    const qint64 count = S.Memo.Count();
    if (count < m_shown) m_shown = 0; // a new log began
    if (count == m_shown) return;
    S.Console.BreakLine();
    for (const QString& line : S.Memo.Tail(int(count - m_shown)))
      PrintRemark(line);
    m_shown = count;
  }

private:
  CliSession& S;
  QTimer m_timer;
  qint64 m_shown = 0;
};

int RunCli(const CliOptions& options) {
  CliSession session(options);
  SetPrompter(&session.Prompts);
  SetErrorReporter([&session](const QString& m) { session.Console.Remark("Error", m); });
  SignalWatch watch([&session](int signo, int sigints) { OnSignal(session, signo, sigints); });
  int code = kExitComplete;
  OpenSession(session);
  // The port's waits do not pump the loop: they hand signals over themselves.
  session.Port.WatchDuringWaits(watch.Descriptor(), [&watch] { watch.Drain(); });
  {
    VerboseLog verbose(session);
    try {
      switch (options.Command) {
      case CliCommand::Ports:
        code = RunPorts(session);
        break;
      case CliCommand::Identify:
        code = RunIdentify(session);
        break;
      case CliCommand::Dump:
        code = RunDumpCommand(session);
        break;
      default:
        break;
      }
    } catch (const std::exception& e) {
      // Whatever escaped came before a part was written (the reads catch their own):
      // the handbox could not be found or identified.
      session.Console.Remark("Error", ErrorMessage(e));
      code = session.Cancel ? SignalExit(session) : kExitNoHandbox;
      Result(session, session.Cancel ? "cancelled" : "failed", code);
    }
    // The lines an identification logged after the search's last refresh.
    if (options.Verbose && session.Port.Open()) RunGuarded([&] { RefreshLog(session.Port); });
    verbose.Show();
    CloseSession(session);
    verbose.Show();
  }
  if (session.Cancel && !session.HasResult) Result(session, "cancelled", code);
  PrintResult(session);
  SetPrompter(nullptr);
  SetErrorReporter({});
  return code;
}
