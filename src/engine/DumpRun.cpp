#include "engine/DumpRun.h"
#include "engine/StatusText.h"

#include "engine/DumpChecksum.h"
#include "engine/DumpTargets.h"
#include "engine/PortSearch.h"

#include "platform/Guard.h"
#include "platform/RegularFile.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeRead.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kNoDownloadMessage = "Couldnt go into download mode";
const QString kPartSuffix = ".part";
constexpr int64_t kPageBytes = 0x10000;

QString IncompleteNote(const QString& partName, qint64 bytes) {
  return QString("The dump is incomplete: %1 holds %2 bytes.").arg(partName).arg(bytes);
}

QString CancelledNote(const QString& partName, qint64 bytes) {
  return QString("The dump was cancelled: %1 holds %2 bytes.").arg(partName).arg(bytes);
}

QString StoppedNote(const QString& name, qint64 bytes) {
  return QString("%1 stopped early, after %2 bytes.").arg(name).arg(bytes);
}

// describedBytes: what a description written earlier in the run still counts, or -1.
QString ResumeNote(const QString& described, const QString& why, qint64 describedBytes) {
  if (!described.isEmpty())
    return "\rRun it again with the same file name to resume it (" + described + ").";
  if (describedBytes >= 0)
    return QString("\rRun it again with the same file name to resume it from byte %1 (its "
                   "description could not be brought up to date: %2).")
        .arg(describedBytes)
        .arg(why);
  return "\rIt cannot be resumed: its description could not be written (" + why + ").";
}

// Resuming again against the same handbox meets the same bytes, so no advice to.
QString SeamLeftNote(const QString& part) {
  return QString("%1 is left as it was; this handbox cannot complete it.").arg(part);
}

// The handbox answers, but not with the memory the part was read from.
class SeamDiffersError : public DumpFaultError {
public:
  using DumpFaultError::DumpFaultError;
};

QString SeamDiffersText(int64_t address, const QString& part) {
  return QString("The handbox does not give the bytes that %1 holds at address %2h: it is not "
                 "the memory the incomplete dump was read from.")
      .arg(part, HexText(address, 6));
}

QString ChecksumFailedText(const QString& name, const QString& why) {
  return QString("Could not write the checksum file %1\r(%2)").arg(ChecksumName(name), why);
}

QString DescriptionFailedText(const QString& name, const QString& why) {
  return QString("The dump %1 is kept, but its description %2 could not be written\r(%3)")
      .arg(name, DumpDescriptionName(name), why);
}

QString WriteFailedText(const QString& name, const QString& why) {
  return QString("Could not write to output file %1\r(%2)").arg(name, why);
}

} // namespace

QString DurationText(std::chrono::milliseconds took) {
  const qint64 seconds = (took.count() + 500) / 1000;
  return QString("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds % 3600 / 60, 2, 10, QChar('0'))
      .arg(seconds % 60, 2, 10, QChar('0'));
}

QString CompletionText(const DumpSummary& summary) {
  QString text = QString("The dump is complete: %1\r%2 bytes in %3")
                     .arg(summary.Name)
                     .arg(summary.Bytes)
                     .arg(DurationText(summary.Took));
  if (!summary.Sha256.isEmpty()) text += "\rSHA-256: " + QString::fromLatin1(summary.Sha256);
  return text;
}

namespace {

// The spans of one page, or of one pass, keep their order.
template <typename Key>
QVector<QVector<DumpSpan>> GroupedBy(const QVector<DumpSpan>& spans, Key key) {
  QVector<QVector<DumpSpan>> groups;
  for (const DumpSpan& s : spans) {
    if (groups.isEmpty() || key(groups.last().last()) != key(s)) groups.append(QVector<DumpSpan>());
    groups.last().append(s);
  }
  return groups;
}

class Run {
public:
  Run(ScopePort& port, const DumpPlan& plan, DumpFile& file, DumpObserver& observer, qint64 skip)
      : Port(port), Plan(plan), File(file), Obs(observer), Total(DumpSize(plan)), Skip(skip) {}

  // Returns false when download mode could not be entered.
  bool Download() {
    Obs.SetProgressMax(DownloadFirstRangeBlocks(Plan) - 1);
    if (!Port.State.InDownloadMode && !EnterDownloadMode(Port)) {
      LogDumpRemark(Port, "*** Error *** " + kNoDownloadMessage);
      Obs.ShowMessage(kNoDownloadMessage);
      return false;
    }
    RaiseDownloadBaud(Port);
    Obs.SetStatus(BuildStatusText(Port, true));
    CheckSeam([this](const DumpSpan& s, int i) {
      if (Plan.NoLog) Port.SetLogging(TraceLogState::Pause);
      QByteArray block = ReadDownloadBlock(Port, s.Page, s.Offset / kDownloadBlockBytes + i);
      if (Plan.NoLog) Port.SetLogging(TraceLogState::On);
      return block;
    });
    for (const auto& page : GroupedBy(DumpSpans(Plan), [](const DumpSpan& s) { return s.Page; })) {
      if (SkipWhole(page)) continue;
      if (Obs.CancelRequested()) break;
      const QString P = HexText(page.first().Page);
      Obs.SetProgress(0);
      if (Port.Logging() == TraceLogState::Pause) Port.SetLogging(TraceLogState::On);
      Port.AddStringtoLog("Doing Page x" + P);
      if (Plan.NoLog) Port.SetLogging(TraceLogState::Pause);
      for (const DumpSpan& span : page) {
        const int done = ReadsDone(span);
        if (done == span.Reads) continue;
        if (Obs.CancelRequested()) break;
        Obs.SetLabel(span.Low ? "Doing LowRam" : "PG:" + P);
        const int first = span.Offset / kDownloadBlockBytes;
        for (int i = done; i < span.Reads; ++i) {
          if (Obs.CancelRequested()) break;
          Write(ReadDownloadBlock(Port, span.Page, first + i));
          RefreshLogInBackground(Port);
          Obs.SetProgress(i);
          Obs.Spin(i);
        }
        RefreshLogInBackground(Port);
      }
    }
    return true;
  }

  void ExtendedPeek() {
    CheckSeam([this](const DumpSpan& s, int i) {
      if (Plan.NoLog) Port.SetLogging(TraceLogState::Pause);
      return ReadPeekBlock(Port, AddressOf(s, i), Plan.NoLog);
    });
    const QVector<DumpSpan> spans = DumpSpans(Plan);
    QVector<DumpSpan> low, flash;
    for (const DumpSpan& s : spans)
      (s.Low ? low : flash).append(s);
    if (Plan.LowRam) Pass(low, ExtPeekBlocks(Plan, true), "Doing LowRam");
    if (!(Plan.LowRam && Plan.LowOnly)) Pass(flash, ExtPeekBlocks(Plan, false), "Doing Flash");
  }

  void StandardPeek() {
    CheckSeam([this](const DumpSpan& s, int i) { return ReadPeekWord(Port, AddressOf(s, i)); });
    Obs.SetProgressMax(kWordsPerPeekSpan - 1);
    const auto pages = GroupedBy(DumpSpans(Plan), [](const DumpSpan& s) { return s.Page; });
    for (const auto& page : pages) {
      if (SkipWhole(page)) continue;
      if (Obs.CancelRequested()) break;
      for (int k = 0; k < page.size(); ++k) {
        const DumpSpan& span = page[k];
        const int done = ReadsDone(span);
        if (done == span.Reads) continue;
        // The upper half after the low part starts only when no cancel came meanwhile.
        if (k > 0 && Obs.CancelRequested()) break;
        int64_t address =
            int64_t(span.Page) * kPageBytes + span.Offset + int64_t(done) * kPeekWordBytes;
        Obs.SetProgress(0);
        Obs.SetLabel(span.Low ? "Doing LowRam" : "PG:" + HexText(span.Page, 2));
        for (int i = done; i < span.Reads; ++i) {
          if (Obs.CancelRequested()) break;
          Write(ReadPeekWord(Port, address));
          Obs.SetProgress(i);
          address += kPeekWordBytes;
          Obs.Spin(i);
        }
        RefreshLogInBackground(Port);
      }
    }
  }

private:
  static constexpr int kWordsPerPeekSpan = 0x4000;

  void Pass(const QVector<DumpSpan>& pages, int blocks, const QString& caption) {
    Obs.SetLabel(caption);
    Obs.SetProgress(0);
    Obs.SetProgressMax(blocks - 1);
    Port.AddStringtoLog(caption);
    for (const DumpSpan& span : pages) {
      const int done = ReadsDone(span);
      if (done == span.Reads) continue;
      if (Obs.CancelRequested()) break;
      Obs.SetLabel("Doing PG:" + HexText(span.Page));
      Obs.SetProgress(0);
      for (int i = done; i < span.Reads; ++i) {
        if (Obs.CancelRequested()) break;
        const int64_t address =
            int64_t(span.Page) * kPageBytes + span.Offset + int64_t(i) * kPeekBlockBytes;
        if (Plan.NoLog) {
          Port.AddStringtoLog("Peek : x" + HexText(address, 6));
          Port.SetLogging(TraceLogState::Pause);
        }
        Write(ReadPeekBlock(Port, address, Plan.NoLog));
        RefreshLogInBackground(Port);
        Obs.SetProgress(i);
        Obs.Spin(i);
      }
      RefreshLogInBackground(Port);
    }
  }

  static int64_t AddressOf(const DumpSpan& s, int read) {
    return int64_t(s.Page) * kPageBytes + s.Offset + int64_t(read) * s.ReadBytes;
  }

  // A resumed run reads the last read before the seam again: only a handbox that
  // still gives what the part holds there continues it.
  template <typename Read> void CheckSeam(Read read) {
    if (Skip <= 0) return;
    qint64 at = 0;
    for (const DumpSpan& s : DumpSpans(Plan)) {
      const qint64 bytes = qint64(s.Reads) * s.ReadBytes;
      if (Skip <= at + bytes) {
        const int i = int((Skip - at) / s.ReadBytes) - 1;
        Port.AddStringtoLog("Resume check : x" + HexText(AddressOf(s, i), 6));
        const QByteArray again = read(s, i);
        RefreshLog(Port);
        if (again != File.ReadBack(Skip - s.ReadBytes, s.ReadBytes))
          throw SeamDiffersError(SeamDiffersText(AddressOf(s, i), File.PartName));
        return;
      }
      at += bytes;
    }
  }

  // Each call is one whole read, so the description may count it.
  void Write(const QByteArray& bytes) {
    File.Write(bytes);
    File.DescribeWhenDue();
    Obs.BytesDone(File.Written, Total);
  }

  // Spans are met in file order; a resumed run passes over the reads its file
  // already holds. Returns how many reads of the span those are.
  int ReadsDone(const DumpSpan& span) {
    const qint64 start = At;
    At += qint64(span.Reads) * span.ReadBytes;
    if (Skip <= start) return 0;
    return int(std::min<qint64>(span.Reads, (Skip - start) / span.ReadBytes));
  }

  // A page whose every read is in the file already is passed over whole.
  bool SkipWhole(const QVector<DumpSpan>& page) {
    qint64 bytes = 0;
    for (const DumpSpan& s : page)
      bytes += qint64(s.Reads) * s.ReadBytes;
    if (At + bytes > Skip) return false;
    At += bytes;
    return true;
  }

  ScopePort& Port;
  const DumpPlan& Plan;
  DumpFile& File;
  DumpObserver& Obs;
  const qint64 Total;
  const qint64 Skip; // bytes of a resumed file that are there already
  qint64 At = 0;     // the file position where the next span begins
};
} // namespace

DumpFile::DumpFile(const QString& name, DumpStore store)
    : Name(name), PartName(store == DumpStore::Memory ? name : name + kPartSuffix), m_store(store) {
}

DumpFile::~DumpFile() {
  WaitForDescription();
  QString unused;
  if (m_settled) WritePending(unused);
  if (m_fd >= 0) ::close(m_fd);
  // Only a part this object made and no run settled: never the part of an earlier run.
  if (!m_settled && m_created) {
    QFile::remove(PartName);
    RemoveResumeDescription(Name);
  }
}

bool DumpFile::Create(QString& why, Targets targets) {
  WaitForDescription();
  Written = 0;
  m_pending.truncate(0);
  m_pending.reserve(kGatherBytes);
  m_writeFault.clear();
  m_hash.reset();
  if (InMemory()) {
    m_memory.clear();
    return true;
  }
  if (targets == Targets::Check) why = CheckDumpTargets(Name);
  if (!why.isEmpty()) return false;
  // Made under a name of our own, then put in place: an entry at "<name>.part",
  // a link another user left included, is replaced and never written through.
  QString temp;
  const int fd = CreateTempBeside(PartName, &temp, &why);
  if (fd < 0) return false;
  if (!RenameIntoPlace(temp, PartName, &why)) {
    ::close(fd);
    QFile::remove(temp);
    return false;
  }
  m_fd = fd;
  m_created = true;
  // A new part makes the description of an older one wrong.
  RemoveResumeDescription(Name);
  m_describedBytes = -1;
  return true;
}

bool DumpFile::Reopen(qint64 offset, QString& why) {
  WaitForDescription();
  // A part that cannot be taken up stays as it was (this object did not make it).
  const int fd = OpenRegular(PartName, O_RDWR, &why);
  if (fd < 0) return false;
  const qint64 size = ::lseek(fd, 0, SEEK_END);
  if (size < offset) {
    why = QString("it holds only %1 bytes").arg(size);
    ::close(fd);
    return false;
  }
  m_fd = fd;
  // The description that follows counts the kept bytes by their hash too.
  m_hash.reset();
  m_hash.addData(ReadBack(0, int(offset)));
  if (::ftruncate(fd, off_t(offset)) != 0 || ::lseek(fd, off_t(offset), SEEK_SET) != offset) {
    why = SystemErrorText(errno);
    ::close(fd);
    m_fd = -1;
    return false;
  }
  Written = offset;
  m_pending.truncate(0);
  m_writeFault.clear();
  return true;
}

QByteArray DumpFile::ReadBack(qint64 at, int bytes) {
  if (InMemory()) return m_memory.mid(at, bytes);
  Flush();
  QByteArray out(bytes, Qt::Uninitialized);
  qint64 got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(m_fd, out.data() + got, size_t(bytes - got), off_t(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  out.truncate(int(got));
  return out;
}

void DumpFile::Write(const QByteArray& bytes) {
  Written += bytes.size();
  if (InMemory()) {
    m_memory.append(bytes);
    return;
  }
  m_pending.append(bytes);
  if (m_pending.size() >= kGatherBytes || !m_writeFault.isEmpty()) Flush();
}

void DumpFile::Flush() {
  QString why;
  if (!WritePending(why)) throw DumpFaultError(WriteFailedText(Name, why));
}

bool DumpFile::WritePending(QString& why) {
  if (!m_writeFault.isEmpty()) {
    // The reads that were given up would leave a hole: nothing comes after them.
    Written -= m_pending.size();
    m_pending.truncate(0);
    why = m_writeFault;
    return false;
  }
  if (m_pending.isEmpty() || m_fd < 0) return true;
  int err = 0;
  if (!WriteAll(m_fd, m_pending.constData(), m_pending.size(), err)) {
    // What a short write left of a read is no whole read: the file ends at the last one.
    const qint64 base = Written - m_pending.size();
    if (::ftruncate(m_fd, off_t(base)) == 0) ::lseek(m_fd, off_t(base), SEEK_SET);
    Written = base;
    m_pending.truncate(0);
    why = m_writeFault = SystemErrorText(err);
    return false;
  }
  m_hash.addData(m_pending);
  m_pending.truncate(0); // keeps its room for the next reads
  return true;
}

bool DumpFile::SyncAndDescribe(int fd, const ResumeInfo& info, QString& why) {
  if (fd >= 0 && ::fdatasync(fd) != 0) {
    why = QString("Could not write %1: %2").arg(PartName, SystemErrorText(errno));
    return false;
  }
  if (!WriteResumeDescription(Name, info, why)) return false;
  m_describedBytes = info.BytesDone;
  return true;
}

bool DumpFile::Describe(QString& why) {
  if (InMemory() || !Description) return true;
  WaitForDescription();
  // What cannot be written now was told where it was met; the part is described as it is.
  QString lost;
  WritePending(lost);
  m_sinceDescribed.start();
  Description->BytesDone = Written;
  Description->Sha256 = m_hash.result().toHex();
  return SyncAndDescribe(m_fd, *Description, why);
}

void DumpFile::DescribeWhenDue() {
  if (InMemory() || !Description) return;
  if (m_sinceDescribed.isValid() &&
      std::chrono::milliseconds(m_sinceDescribed.elapsed()) < DescribeEvery)
    return;
  if (DescribeEvery <= std::chrono::milliseconds::zero()) {
    Flush();
    QString unused;
    Describe(unused);
    return;
  }
  if (m_describer.Busy()) return;
  Flush();
  m_sinceDescribed.start();
  // Taken before the sync begins, so that all of these bytes are among those it syncs.
  ResumeInfo info = *Description;
  info.BytesDone = Written;
  info.Sha256 = m_hash.result().toHex();
  m_describer.Post([this, fd = m_fd, info] {
    // A description that cannot be written now keeps the last one, which still fits the part.
    QString unused;
    SyncAndDescribe(fd, info, unused);
  });
}

bool DumpFile::Close(QString& why) {
  WaitForDescription();
  if (m_fd < 0) return true;
  QString lost;
  const bool written = WritePending(lost);
  if (!written) why = WriteFailedText(Name, lost);
  // On the disk before a description or the final name vouches for them.
  ::fdatasync(m_fd);
  ::close(m_fd);
  m_fd = -1;
  return written;
}

bool DumpFile::Keep(QString& why) {
  WaitForDescription();
  m_settled = true;
  if (InMemory()) return true;
  if (!WritePending(why)) return false;
  // The old dump's checksum goes in the same step as the old dump: never beside
  // the new one. Should the rename fail, the old dump gets it back.
  // So does its description, which would otherwise describe the new bytes.
  const QString checksum = ChecksumName(Name);
  const QString description = DumpDescriptionName(Name);
  const std::optional<QByteArray> oldChecksum = ReadRegularFile(checksum);
  const std::optional<QByteArray> oldDescription = ReadRegularFile(description);
  ::unlink(QFile::encodeName(checksum).constData());
  ::unlink(QFile::encodeName(description).constData());
  if (RenameIntoPlace(PartName, Name, &why)) return true;
  if (oldChecksum) WriteFileAtomically(checksum, *oldChecksum);
  if (oldDescription) WriteFileAtomically(description, *oldDescription);
  return false;
}

void LogDumpHeader(ScopePort& port, int model) {
  // The log line keeps its backslash; only file names use this system's separator.
  port.AddStringtoLog("   Found: \\" + ModelWord(model, ModelsOf(port)) + "Dump ");
  port.AddStringtoLog(" Version: " + port.State.Scope.FirmwareVersion);
  port.AddStringtoLog("    Date: " + port.State.Scope.FirmwareDate);
  port.AddStringtoLog(QString("Peek Std: ") + (port.State.Scope.PeekOk ? "Yes" : "No"));
  port.AddStringtoLog(QString("Peek Ext: ") + (port.State.Scope.ExtPeekOk ? "Yes" : "No"));
}

namespace {
// A search after a lost port must not throw this run's log away.
class KeepRunLog {
public:
  explicit KeepRunLog(bool& keep) : m_keep(keep), m_saved(keep) { m_keep = true; }
  ~KeepRunLog() { m_keep = m_saved; }
  KeepRunLog(const KeepRunLog&) = delete;
  KeepRunLog& operator=(const KeepRunLog&) = delete;

private:
  bool& m_keep;
  const bool m_saved;
};

// Mode and method; a resumed run keeps the method of the reads it continues.
// Returns whether the run reads in download mode.
bool SettleMethod(ScopePort& port, DumpPlan& plan, DumpObserver& observer,
                  const std::optional<DumpResume>& resume) {
  bool download = true;
  RefreshLog(port);
  GetScopeMode(port);
  // A search a transaction wished for runs between the steps, never inside one.
  RunWantedSearch(port);
  if (resume) {
    download = resume->Method == DumpMethod::Download;
    if (!download) observer.OfferFasterBaud(port);
  } else if (!port.State.InDownloadMode && port.State.Scope.PeekOk) {
    download = observer.AskDownload();
    if (!download) observer.OfferFasterBaud(port);
  }
  plan.Method = resume                       ? resume->Method
                : download                   ? DumpMethod::Download
                : port.State.Scope.ExtPeekOk ? DumpMethod::ExtendedPeek
                                             : DumpMethod::StandardPeek;
  // The full-page rule follows the model as it is now, after any earlier download entry.
  plan.Model = port.State.Scope.ScopeModel;
  plan.Models = &ModelsOf(port);
  return download;
}

// What the closing steps of a whole file found; each fault is told after the run.
struct KeptDump {
  QByteArray Checksum;
  QString ChecksumFault;
  QString DescriptionFault;
};

// The whole file takes the user's name, its description and its checksum file,
// and the log the checksum line, before the log is saved.
void KeepWholeDump(ScopePort& port, DumpFile& file, KeptDump& kept, QString& fault) {
  QString why;
  if (!file.Keep(why)) {
    fault = WriteFailedText(file.Name, why);
    return;
  }
  if (file.InMemory()) return;
  RemoveResumeDescription(file.Name);
  if (file.Description) {
    // With its offset from UTC, so the time reads the same anywhere.
    const QDateTime now = QDateTime::currentDateTime();
    DumpDescription d{*file.Description, now.toOffsetFromUtc(now.offsetFromUtc())};
    d.Info.BytesDone = file.Written;
    d.Info.Sha256 = file.Sha256();
    if (!WriteDumpDescription(file.Name, d, why))
      kept.DescriptionFault = DescriptionFailedText(file.Name, why);
  }
  QByteArray hex;
  if (WriteChecksum(file.Name, hex, why)) {
    kept.Checksum = hex;
    port.AddStringtoLog("SHA-256: " + QString::fromLatin1(hex) + "  " +
                            QFileInfo(file.Name).fileName(),
                        LogLayout::OneLine);
  } else {
    kept.ChecksumFault = ChecksumFailedText(file.Name, why);
  }
  RefreshLog(port);
}

// A run that ended early leaves the handbox as the normal end would, and the
// status names it as identified once out of download mode, at the port's speed now.
void LeaveDownloadMode(ScopePort& port, const DumpPlan& plan, DumpObserver& observer,
                       bool downloadFailed) {
  if (plan.NoLog) port.SetLogging(TraceLogState::On);
  if (!downloadFailed && GetScopeMode(port).startsWith("D")) {
    SendSerialString(port, "I", Ms(port.Timings().LeavePause));
    port.SetBaud(kNormalBaud);
    port.State.InDownloadMode = false;
  }
  RunWantedSearch(port);
  observer.SetStatus(BuildStatusText(port, true,
                                     port.State.InDownloadMode ? port.State.Scope.ScopeModel
                                                               : ModelOutOfDownload(port)));
}

// What stays when the run stops early: the part, and beside it what it holds.
QString LeaveIncomplete(DumpFile& file) {
  file.LeaveIncomplete();
  if (file.InMemory()) return QString();
  QString why;
  if (file.Describe(why)) return ResumeNote(ResumeDescriptionName(file.Name), QString(), -1);
  return ResumeNote(QString(), why, file.DescribedBytes());
}

QString IncompleteNoteOf(const DumpFile& file, bool cancelled) {
  if (file.InMemory()) return StoppedNote(file.Name, file.Written);
  return cancelled ? CancelledNote(file.PartName, file.Written)
                   : IncompleteNote(file.PartName, file.Written);
}
} // namespace

DumpOutcome RunDump(ScopePort& port, DumpPlan plan, DumpFile& file, const QString& logName,
                    DumpObserver& observer, std::optional<DumpResume> resume) {
  const KeepRunLog keepLog(port.State.KeepRunLog);
  ResumeInfo described;
  described.Ident = CurrentDumpIdent(port.State.Scope);
  described.Ident.Model = plan.Model;
  const bool download = SettleMethod(port, plan, observer, resume);

  // Reading. The part is described from its first byte on, so that even a run
  // killed at once leaves a part that can be resumed.
  QElapsedTimer took;
  took.start();
  observer.ReadingStarts();
  described.Plan = plan;
  if (!file.InMemory()) {
    file.Description = described;
    QString why;
    if (!file.Describe(why)) LogDumpRemark(port, "*** Error *** " + why);
  }

  KeptDump kept;
  // complete: the file holds the whole layout and takes the user's name before the
  // log is saved, so that the log can carry its checksum.
  auto closingSteps = [&](bool complete, QString& fault) {
    if (plan.NoLog) port.SetLogging(TraceLogState::On);
    observer.SetLabel(QString());
    RefreshLog(port);
    QString why;
    if (!file.Close(why)) {
      complete = false;
      if (fault.isEmpty()) fault = why;
    }
    if (complete) KeepWholeDump(port, file, kept, fault);
    SaveLog(logName, port);
    observer.ReadingEnds();
    observer.RestoreCursor();
  };

  Run run(port, plan, file, observer, resume ? resume->Offset : 0);
  QString fault;
  bool downloadFailed = false;
  bool seamDiffers = false;
  try {
    try {
      switch (plan.Method) {
      case DumpMethod::Download:
        downloadFailed = !run.Download();
        break;
      case DumpMethod::ExtendedPeek:
        run.ExtendedPeek();
        break;
      case DumpMethod::StandardPeek:
        run.StandardPeek();
        break;
      }
      file.Flush();
    } catch (const SeamDiffersError& e) {
      fault = e.Message;
      seamDiffers = true;
      LogDumpRemark(port, "*** Error *** " + QString(fault).replace('\r', ' '));
    } catch (const DumpFaultError& e) {
      fault = e.Message;
      LogDumpRemark(port, "*** Error *** " + QString(fault).replace('\r', ' '));
    }
    RunWantedSearch(port);
    // The reads are over; what follows may take seconds, and a stop there must not
    // cost them.
    QString unused;
    file.Describe(unused);
    if (download) LeaveDownloadMode(port, plan, observer, downloadFailed);
  } catch (const std::exception& e) {
    const QString message = ErrorMessage(e);
    LogDumpRemark(port, "*** Error *** " + QString(message).replace('\r', ' '));
    RunWantedSearch(port);
    QString unused;
    closingSteps(false, unused);
    const QString note = LeaveIncomplete(file);
    throw QuillmawError(message + "\r" + IncompleteNoteOf(file, false) + note);
  }

  // A cancel, or download mode that could not be entered, leaves fewer bytes.
  const bool whole = fault.isEmpty() && !downloadFailed && file.Written == DumpSize(plan);
  closingSteps(whole, fault);
  if (seamDiffers) {
    // The part keeps its whole reads and its description; this handbox cannot add to them.
    file.LeaveIncomplete();
    observer.ShowMessage(fault + "\r" + SeamLeftNote(file.PartName));
    return DumpOutcome::ResumeRefused;
  }
  DumpOutcome outcome = DumpOutcome::Complete;
  if (!fault.isEmpty()) {
    const QString note = LeaveIncomplete(file);
    observer.ShowMessage(fault + "\r" + IncompleteNoteOf(file, false) + note);
    outcome = DumpOutcome::Incomplete;
  } else if (!whole) {
    const QString note = LeaveIncomplete(file);
    // The download failure has told its own message already.
    if (!downloadFailed) observer.ShowMessage(IncompleteNoteOf(file, true) + note);
    outcome = DumpOutcome::Incomplete;
  }
  if (!kept.DescriptionFault.isEmpty()) observer.ShowMessage(kept.DescriptionFault);
  if (!kept.ChecksumFault.isEmpty()) observer.ShowMessage(kept.ChecksumFault);
  if (outcome == DumpOutcome::Complete && !file.InMemory())
    observer.Completed(
        {file.Name, file.Written, kept.Checksum, std::chrono::milliseconds(took.elapsed())});
  return outcome;
}
