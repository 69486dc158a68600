#include "app/DumpRun.h"
#include "app/PortMenus.h"

#include "platform/Guard.h"
#include "platform/Pump.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeRead.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"

namespace {
const QString kNoDownloadMessage = "Couldnt go into download mode";
const QString kPartSuffix = ".part";
constexpr int64_t kPageBytes = 0x10000;

QString IncompleteNote(const QString& partName, qint64 bytes) {
  return QString("The dump is incomplete: %1 holds %2 bytes.").arg(partName).arg(bytes);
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
  TRun(TScopePort& port, const TDumpPlan& plan, TDumpFile& file, TDumpObserver& observer)
      : Port(port), Plan(plan), File(file), Obs(observer) {}

  // Returns false when download mode could not be entered.
  bool Download() {
    Obs.SetProgressMax(DownloadFirstRangeBlocks(Plan) - 1);
    if (!InDownloadMode && !EnterDownloadMode(Port)) {
      LogDumpRemark(Port, "*** Error *** " + kNoDownloadMessage);
      Obs.ShowMessage(kNoDownloadMessage);
      return false;
    }
    RaiseDownloadBaud(Port);
    Obs.SetStatus(BuildStatusText(Port, true));
    for (const auto& page : GroupedBy(DumpSpans(Plan), [](const TDumpSpan& s) { return s.Page; })) {
      if (Obs.CancelRequested()) break;
      const QString P = HexText(page.first().Page);
      Obs.SetProgress(0);
      if (Port.Logging() == tlPause) Port.SetLogging(tlOn);
      Port.AddStringtoLog("Doing Page x" + P);
      if (Plan.NoLog) Port.SetLogging(tlPause);
      for (const TDumpSpan& span : page) {
        if (Obs.CancelRequested()) break;
        Obs.SetLabel(span.Low ? "Doing LowRam" : "PG:" + P);
        PumpOnce();
        const int first = span.Offset / kDownloadBlockBytes;
        for (int i = 0; i < span.Reads; ++i) {
          if (Obs.CancelRequested()) break;
          File.Write(ReadDownloadBlock(Port, span.Page, first + i));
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
    const QVector<TDumpSpan> spans = DumpSpans(Plan);
    QVector<TDumpSpan> low, flash;
    for (const TDumpSpan& s : spans)
      (s.Low ? low : flash).append(s);
    if (Plan.LowRam) Pass(low, ExtPeekBlocks(Plan, true), "Doing LowRam");
    if (!(Plan.LowRam && Plan.LowOnly)) Pass(flash, ExtPeekBlocks(Plan, false), "Doing Flash");
  }

  void StandardPeek() {
    Obs.SetProgressMax(kWordsPerPeekSpan - 1);
    const auto pages = GroupedBy(DumpSpans(Plan), [](const TDumpSpan& s) { return s.Page; });
    for (const auto& page : pages) {
      if (Obs.CancelRequested()) break;
      for (int k = 0; k < page.size(); ++k) {
        // The upper half after the low part starts only when no cancel came meanwhile.
        if (k > 0 && Obs.CancelRequested()) break;
        const TDumpSpan& span = page[k];
        int64_t address = int64_t(span.Page) * kPageBytes + span.Offset;
        Obs.SetProgress(0);
        Obs.SetLabel(span.Low ? "Doing LowRam" : "PG:" + HexText(span.Page, 2));
        PumpOnce();
        for (int i = 0; i < span.Reads; ++i) {
          if (Obs.CancelRequested()) break;
          File.Write(ReadPeekWord(Port, address));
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
      if (Obs.CancelRequested()) break;
      Obs.SetLabel("Doing PG:" + HexText(span.Page));
      Obs.SetProgress(0);
      for (int i = 0; i < span.Reads; ++i) {
        if (Obs.CancelRequested()) break;
        const int64_t address =
            int64_t(span.Page) * kPageBytes + span.Offset + int64_t(i) * kPeekBlockBytes;
        if (Plan.NoLog) {
          Port.AddStringtoLog("Peek : x" + HexText(address, 6));
          Port.SetLogging(tlPause);
          PumpOnce();
        }
        File.Write(ReadPeekBlock(Port, address, Plan.NoLog));
        RefreshLog(Port);
        PumpOnce();
        Obs.SetProgress(i);
        Obs.Spin(i);
        PumpOnce();
      }
      RefreshLog(Port);
    }
  }

  TScopePort& Port;
  const TDumpPlan& Plan;
  TDumpFile& File;
  TDumpObserver& Obs;
};
} // namespace

TDumpFile::TDumpFile(const QString& name) : Name(name), PartName(name + kPartSuffix) {}

TDumpFile::~TDumpFile() {
  if (FFile.isOpen()) FFile.close();
  if (!FSettled) QFile::remove(PartName);
}

bool TDumpFile::Create() {
  FFile.setFileName(PartName);
  return FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void TDumpFile::ReplaceOld() {
  QFile::remove(Name);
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
  port.AddStringtoLog(" Version: " + CurrentScope.FirmwareVersion);
  port.AddStringtoLog("    Date: " + CurrentScope.FirmwareDate);
  port.AddStringtoLog(QString("Peek Std: ") + (CurrentScope.PeekOk ? "Yes" : "No"));
  port.AddStringtoLog(QString("Peek Ext: ") + (CurrentScope.ExtPeekOk ? "Yes" : "No"));
}

void RunDump(TScopePort& port, TDumpPlan plan, TDumpFile& file, const QString& logName,
             TDumpObserver& observer) {
  const int modelBefore = CurrentScope.ScopeModel;
  // Mode and method.
  bool download = true;
  RefreshLog(port);
  GetScopeMode(port);
  if (!InDownloadMode && CurrentScope.PeekOk) {
    download = observer.AskDownload();
    if (!download) observer.OfferFasterBaud(port);
  }
  plan.Method = download                 ? TDumpMethod::Download
                : CurrentScope.ExtPeekOk ? TDumpMethod::ExtendedPeek
                                         : TDumpMethod::StandardPeek;
  // The full-page rule follows the model as it is now, after any earlier download entry.
  plan.Model = CurrentScope.ScopeModel;

  // Reading.
  file.ReplaceOld();
  observer.ReadingStarts();

  auto closingSteps = [&] {
    if (plan.NoLog) port.SetLogging(tlOn);
    observer.SetLabel(QString());
    RefreshLog(port);
    file.Close();
    SaveLog(logName, port);
    observer.ReadingEnds();
    PumpOnce();
    observer.RestoreCursor();
  };

  TRun run(port, plan, file, observer);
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
        SendSerialString(port, "I", kLeaveDownloadPauseMs);
        port.SetBaud(kNormalBaud);
        InDownloadMode = false;
      }
      // Named as before the run entered download mode, at the speed the port has now.
      observer.SetStatus(
          BuildStatusText(port, true, InDownloadMode ? CurrentScope.ScopeModel : modelBefore));
    }
  } catch (const std::exception& e) {
    const QString message = ErrorMessage(e);
    LogDumpRemark(port, "*** Error *** " + QString(message).replace('\r', ' '));
    closingSteps();
    file.LeaveIncomplete();
    throw EHarvix(message + "\r" + IncompleteNote(file.PartName, file.Written));
  }

  closingSteps();
  QString why;
  if (fault.isEmpty() && !file.Keep(why)) fault = WriteFailedText(file.Name, why);
  if (!fault.isEmpty()) {
    file.LeaveIncomplete();
    observer.ShowMessage(fault + "\r" + IncompleteNote(file.PartName, file.Written));
  }
}
