#include "app/DumpRun.h"
#include "app/StatusText.h"

#include "app/DumpChecksum.h"
#include "app/PortSearch.h"

#include "platform/Guard.h"
#include "platform/Pump.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeRead.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"

#include <QFileInfo>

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

QString ResumeNote(const QString& described, const QString& why) {
  if (!described.isEmpty())
    return "\rRun it again with the same file name to resume it (" + described + ").";
  return "\rIt cannot be resumed: its description could not be written (" + why + ").";
}

QString SeamDiffersText(int64_t address, const QString& part) {
  return QString("The handbox does not give the bytes that %1 holds at address %2h: it is not "
                 "the memory the incomplete dump was read from.")
      .arg(part, HexText(address, 6));
}

QString ChecksumFailedText(const QString& name, const QString& why) {
  return QString("Could not write the checksum file %1\r(%2)").arg(ChecksumName(name), why);
}

QString WriteFailedText(const QString& name, const QString& why) {
  return QString("Could not write to output file %1\r(%2)").arg(name, why);
}

// The spans of one page, or of one pass, keep their order.
template <typename Key>
QVector<QVector<TDumpSpan>> GroupedBy(const QVector<TDumpSpan>& spans, Key key) {
  QVector<QVector<TDumpSpan>> groups;
  for (const TDumpSpan& s : spans) {
    if (groups.isEmpty() || key(groups.last().last()) != key(s))
      groups.append(QVector<TDumpSpan>());
    groups.last().append(s);
  }
  return groups;
}

class TRun {
public:
  TRun(TScopePort& port, const TDumpPlan& plan, TDumpFile& file, TDumpObserver& observer,
       qint64 skip)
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
    CheckSeam([this](const TDumpSpan& s, int i) {
      if (Plan.NoLog) Port.SetLogging(tlPause);
      QByteArray block = ReadDownloadBlock(Port, s.Page, s.Offset / kDownloadBlockBytes + i);
      if (Plan.NoLog) Port.SetLogging(tlOn);
      return block;
    });
    for (const auto& page : GroupedBy(DumpSpans(Plan), [](const TDumpSpan& s) { return s.Page; })) {
      if (SkipWhole(page)) continue;
      if (Obs.CancelRequested()) break;
      const QString P = HexText(page.first().Page);
      Obs.SetProgress(0);
      if (Port.Logging() == tlPause) Port.SetLogging(tlOn);
      Port.AddStringtoLog("Doing Page x" + P);
      if (Plan.NoLog) Port.SetLogging(tlPause);
      for (const TDumpSpan& span : page) {
        const int done = ReadsDone(span);
        if (done == span.Reads) continue;
        if (Obs.CancelRequested()) break;
        Obs.SetLabel(span.Low ? "Doing LowRam" : "PG:" + P);
        PumpOnce();
        const int first = span.Offset / kDownloadBlockBytes;
        for (int i = done; i < span.Reads; ++i) {
          if (Obs.CancelRequested()) break;
          Write(ReadDownloadBlock(Port, span.Page, first + i));
          RefreshLog(Port);
          PumpOnce();
          Obs.SetProgress(i);
          Obs.Spin(i);
        }
        RefreshLog(Port);
      }
    }
    return true;
  }

  void ExtendedPeek() {
    CheckSeam([this](const TDumpSpan& s, int i) {
      if (Plan.NoLog) Port.SetLogging(tlPause);
      return ReadPeekBlock(Port, AddressOf(s, i), Plan.NoLog);
    });
    const QVector<TDumpSpan> spans = DumpSpans(Plan);
    QVector<TDumpSpan> low, flash;
    for (const TDumpSpan& s : spans)
      (s.Low ? low : flash).append(s);
    if (Plan.LowRam) Pass(low, ExtPeekBlocks(Plan, true), "Doing LowRam");
    if (!(Plan.LowRam && Plan.LowOnly)) Pass(flash, ExtPeekBlocks(Plan, false), "Doing Flash");
  }

  void StandardPeek() {
    CheckSeam([this](const TDumpSpan& s, int i) { return ReadPeekWord(Port, AddressOf(s, i)); });
    Obs.SetProgressMax(kWordsPerPeekSpan - 1);
    const auto pages = GroupedBy(DumpSpans(Plan), [](const TDumpSpan& s) { return s.Page; });
    for (const auto& page : pages) {
      if (SkipWhole(page)) continue;
      if (Obs.CancelRequested()) break;
      for (int k = 0; k < page.size(); ++k) {
        const TDumpSpan& span = page[k];
        const int done = ReadsDone(span);
        if (done == span.Reads) continue;
        // The upper half after the low part starts only when no cancel came meanwhile.
        if (k > 0 && Obs.CancelRequested()) break;
        int64_t address =
            int64_t(span.Page) * kPageBytes + span.Offset + int64_t(done) * kPeekWordBytes;
        Obs.SetProgress(0);
        Obs.SetLabel(span.Low ? "Doing LowRam" : "PG:" + HexText(span.Page, 2));
        PumpOnce();
        for (int i = done; i < span.Reads; ++i) {
          if (Obs.CancelRequested()) break;
          Write(ReadPeekWord(Port, address));
          Obs.SetProgress(i);
          address += kPeekWordBytes;
          PumpOnce();
          Obs.Spin(i);
        }
        RefreshLog(Port);
      }
    }
  }

private:
  static constexpr int kWordsPerPeekSpan = 0x4000;

  void Pass(const QVector<TDumpSpan>& pages, int blocks, const QString& caption) {
    Obs.SetLabel(caption);
    Obs.SetProgress(0);
    Obs.SetProgressMax(blocks - 1);
    Port.AddStringtoLog(caption);
    PumpOnce();
    for (const TDumpSpan& span : pages) {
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
          Port.SetLogging(tlPause);
          PumpOnce();
        }
        Write(ReadPeekBlock(Port, address, Plan.NoLog));
        RefreshLog(Port);
        PumpOnce();
        Obs.SetProgress(i);
        Obs.Spin(i);
        PumpOnce();
      }
      RefreshLog(Port);
    }
  }

  static int64_t AddressOf(const TDumpSpan& s, int read) {
    return int64_t(s.Page) * kPageBytes + s.Offset + int64_t(read) * s.ReadBytes;
  }

  // A resumed run reads the last read before the seam again: only a handbox that
  // still gives what the part holds there continues it.
  template <typename Read> void CheckSeam(Read read) {
    if (Skip <= 0) return;
    qint64 at = 0;
    for (const TDumpSpan& s : DumpSpans(Plan)) {
      const qint64 bytes = qint64(s.Reads) * s.ReadBytes;
      if (Skip <= at + bytes) {
        const int i = int((Skip - at) / s.ReadBytes) - 1;
        Port.AddStringtoLog("Resume check : x" + HexText(AddressOf(s, i), 6));
        const QByteArray again = read(s, i);
        RefreshLog(Port);
        if (again != File.ReadBack(Skip - s.ReadBytes, s.ReadBytes))
          throw EDumpFault(SeamDiffersText(AddressOf(s, i), File.PartName));
        return;
      }
      at += bytes;
    }
  }

  void Write(const QByteArray& bytes) {
    File.Write(bytes);
    Obs.BytesDone(File.Written, Total);
  }

  // Spans are met in file order; a resumed run passes over the reads its file
  // already holds. Returns how many reads of the span those are.
  int ReadsDone(const TDumpSpan& span) {
    const qint64 start = At;
    At += qint64(span.Reads) * span.ReadBytes;
    if (Skip <= start) return 0;
    return int(std::min<qint64>(span.Reads, (Skip - start) / span.ReadBytes));
  }

  // A page whose every read is in the file already is passed over whole.
  bool SkipWhole(const QVector<TDumpSpan>& page) {
    qint64 bytes = 0;
    for (const TDumpSpan& s : page)
      bytes += qint64(s.Reads) * s.ReadBytes;
    if (At + bytes > Skip) return false;
    At += bytes;
    return true;
  }

  TScopePort& Port;
  const TDumpPlan& Plan;
  TDumpFile& File;
  TDumpObserver& Obs;
  const qint64 Total;
  const qint64 Skip; // bytes of a resumed file that are there already
  qint64 At = 0;     // the file position where the next span begins
};
} // namespace

TDumpFile::TDumpFile(const QString& name) : Name(name), PartName(name + kPartSuffix) {}

TDumpFile::~TDumpFile() {
  if (FFile.isOpen()) FFile.close();
  if (!FSettled) QFile::remove(PartName);
}

bool TDumpFile::Create() {
  // A new part makes the description of an older one wrong.
  RemoveResumeDescription(Name);
  FFile.setFileName(PartName);
  return FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

bool TDumpFile::Reopen(qint64 offset, QString& why) {
  FFile.setFileName(PartName);
  if (!FFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || FFile.size() < offset ||
      !FFile.resize(offset) || !FFile.seek(offset)) {
    why = FFile.size() < offset ? QString("it holds only %1 bytes").arg(FFile.size())
                                : FFile.errorString();
    FFile.close();
    // The part stays as it was: it can still be resumed another time.
    FSettled = true;
    return false;
  }
  Written = offset;
  return true;
}

QByteArray TDumpFile::ReadBack(qint64 at, int bytes) {
  const qint64 end = FFile.pos();
  QByteArray out;
  if (FFile.seek(at)) out = FFile.read(bytes);
  FFile.seek(end);
  return out;
}

void TDumpFile::ReplaceOld() {
  QFile::remove(Name);
  QFile::remove(ChecksumName(Name));
}

void TDumpFile::Write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  qint64 n = FFile.write(bytes);
  if (n > 0) Written += n;
  if (n != bytes.size()) throw EDumpFault(WriteFailedText(Name, FFile.errorString()));
}

void TDumpFile::Close() {
  if (FFile.isOpen()) FFile.close();
}

bool TDumpFile::Keep(QString& why) {
  FSettled = true;
  if (QFile::rename(PartName, Name)) return true;
  why = QFile(PartName).errorString();
  return false;
}

void LogDumpHeader(TScopePort& port, int model) {
  // The log line keeps its backslash; only file names use this system's separator.
  port.AddStringtoLog("   Found: \\" + ModelWord(model) + "Dump ");
  port.AddStringtoLog(" Version: " + port.State.Scope.FirmwareVersion);
  port.AddStringtoLog("    Date: " + port.State.Scope.FirmwareDate);
  port.AddStringtoLog(QString("Peek Std: ") + (port.State.Scope.PeekOk ? "Yes" : "No"));
  port.AddStringtoLog(QString("Peek Ext: ") + (port.State.Scope.ExtPeekOk ? "Yes" : "No"));
}

void RunDump(TScopePort& port, TDumpPlan plan, TDumpFile& file, const QString& logName,
             TDumpObserver& observer, std::optional<TDumpResume> resume) {
  // A search after a lost port must not throw this run's log away.
  struct TKeepLog {
    bool& Keep;
    const bool Saved = Keep;
    explicit TKeepLog(bool& keep) : Keep(keep) { Keep = true; }
    ~TKeepLog() { Keep = Saved; }
  } keepLog(port.State.KeepRunLog);
  const int modelBefore = port.State.Scope.ScopeModel;
  TResumeInfo described;
  described.Ident = CurrentDumpIdent(port.State.Scope);
  described.Ident.Model = plan.Model;

  // Mode and method; a resumed run keeps the method of the reads it continues.
  bool download = true;
  RefreshLog(port);
  GetScopeMode(port);
  if (resume) {
    download = resume->Method == TDumpMethod::Download;
    if (!download) observer.OfferFasterBaud(port);
  } else if (!port.State.InDownloadMode && port.State.Scope.PeekOk) {
    download = observer.AskDownload();
    if (!download) observer.OfferFasterBaud(port);
  }
  plan.Method = resume                       ? resume->Method
                : download                   ? TDumpMethod::Download
                : port.State.Scope.ExtPeekOk ? TDumpMethod::ExtendedPeek
                                             : TDumpMethod::StandardPeek;
  // The full-page rule follows the model as it is now, after any earlier download entry.
  plan.Model = port.State.Scope.ScopeModel;

  // Reading.
  file.ReplaceOld();
  observer.ReadingStarts();

  described.Plan = plan;
  // What stays when the run stops early: the part, and beside it what it holds.
  auto leaveIncomplete = [&]() -> QString {
    file.LeaveIncomplete();
    described.BytesDone = file.Written;
    QString why;
    if (WriteResumeDescription(file.Name, described, why))
      return ResumeNote(ResumeDescriptionName(file.Name), QString());
    return ResumeNote(QString(), why);
  };

  QString checksumFault;
  // complete: the file holds the whole layout and takes the user's name before the
  // log is saved, so that the log can carry its checksum.
  auto closingSteps = [&](bool complete, QString& fault) {
    if (plan.NoLog) port.SetLogging(tlOn);
    observer.SetLabel(QString());
    RefreshLog(port);
    file.Close();
    if (complete) {
      QString why;
      QByteArray hex;
      if (!file.Keep(why)) {
        fault = WriteFailedText(file.Name, why);
      } else {
        RemoveResumeDescription(file.Name);
        if (WriteChecksum(file.Name, hex, why))
          port.AddStringtoLog("SHA-256: " + QString::fromLatin1(hex) + "  " +
                              QFileInfo(file.Name).fileName());
        else
          checksumFault = ChecksumFailedText(file.Name, why);
        RefreshLog(port);
      }
    }
    SaveLog(logName, port);
    observer.ReadingEnds();
    PumpOnce();
    observer.RestoreCursor();
  };

  TRun run(port, plan, file, observer, resume ? resume->Offset : 0);
  QString fault;
  bool downloadFailed = false;
  try {
    try {
      switch (plan.Method) {
      case TDumpMethod::Download:
        downloadFailed = !run.Download();
        break;
      case TDumpMethod::ExtendedPeek:
        run.ExtendedPeek();
        break;
      case TDumpMethod::StandardPeek:
        run.StandardPeek();
        break;
      }
    } catch (const EDumpFault& e) {
      fault = e.Message;
      LogDumpRemark(port, "*** Error *** " + QString(fault).replace('\r', ' '));
    }
    if (download) {
      if (plan.NoLog) port.SetLogging(tlOn);
      // A run that ended early leaves the handbox as the normal end would.
      if (!downloadFailed && GetScopeMode(port).startsWith("D")) {
        SendSerialString(port, "I", Ms(port.Timings().LeavePause));
        port.SetBaud(kNormalBaud);
        port.State.InDownloadMode = false;
      }
      // Named as before the run entered download mode, at the speed the port has now.
      observer.SetStatus(BuildStatusText(
          port, true, port.State.InDownloadMode ? port.State.Scope.ScopeModel : modelBefore));
    }
  } catch (const std::exception& e) {
    const QString message = ErrorMessage(e);
    LogDumpRemark(port, "*** Error *** " + QString(message).replace('\r', ' '));
    QString unused;
    closingSteps(false, unused);
    const QString note = leaveIncomplete();
    throw EHarvix(message + "\r" + IncompleteNote(file.PartName, file.Written) + note);
  }

  // A cancel, or download mode that could not be entered, leaves fewer bytes.
  const bool whole = fault.isEmpty() && !downloadFailed && file.Written == DumpSize(plan);
  closingSteps(whole, fault);
  if (!fault.isEmpty()) {
    const QString note = leaveIncomplete();
    observer.ShowMessage(fault + "\r" + IncompleteNote(file.PartName, file.Written) + note);
  } else if (!whole) {
    const QString note = leaveIncomplete();
    // The download failure has told its own message already.
    if (!downloadFailed) observer.ShowMessage(CancelledNote(file.PartName, file.Written) + note);
  }
  if (!checksumFault.isEmpty()) observer.ShowMessage(checksumFault);
}
