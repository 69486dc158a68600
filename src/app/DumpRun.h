#pragma once
// The dump run, from the mode decision to the closing steps, apart from any window.
#include "app/DumpPlan.h"
#include "app/DumpResume.h"

#include <QFile>
#include <QString>

class TScopePort;

// What a run shows and asks while it goes; the window does it with its widgets.
class TDumpObserver {
public:
  virtual ~TDumpObserver() = default;
  virtual bool CancelRequested() = 0;
  // "Data Mode required": true keeps download, false selects peek.
  virtual bool AskDownload() = 0;
  virtual void OfferFasterBaud(TScopePort& port) = 0;
  virtual void ShowMessage(const QString& text) = 0;
  virtual void SetStatus(const QString& text) = 0;
  virtual void SetLabel(const QString& text) = 0;
  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void Spin(int position) = 0;
  // Reading begins (busy cursor, a button that cancels) and ends (the cursor is
  // restored separately, after the window has had its events).
  virtual void ReadingStarts() = 0;
  virtual void ReadingEnds() = 0;
  virtual void RestoreCursor() = 0;
  // The bytes in the file after each read, of total; a resumed run starts above 0.
  virtual void BytesDone(qint64 done, qint64 total) {
    (void)done;
    (void)total;
  }
};

// The dump file: written under "<name>.part" and renamed to the user's name only
// when the run ends as the user meant it to, so a cut-off dump never looks whole.
class TDumpFile {
public:
  explicit TDumpFile(const QString& name);
  ~TDumpFile();
  TDumpFile(const TDumpFile&) = delete;
  TDumpFile& operator=(const TDumpFile&) = delete;
  bool Create();
  // Takes up "<name>.part" at offset, cutting off anything beyond it.
  bool Reopen(qint64 offset, QString& why);
  // Bytes the file holds already, read back without moving the write position.
  QByteArray ReadBack(qint64 at, int bytes);
  // The user's file is replaced from the moment the reading starts.
  void ReplaceOld();
  void Write(const QByteArray& bytes);
  void Close();
  // Complete (or deliberately cut short): the file takes the user's name.
  bool Keep(QString& why);
  void LeaveIncomplete() { FSettled = true; }

  QString Name;
  QString PartName;
  qint64 Written = 0;

private:
  QFile FFile;
  bool FSettled = false;
};

constexpr int kNormalBaud = 9600;

// The five header lines of a run's log, from the identified handbox.
void LogDumpHeader(TScopePort& port, int model);

// Runs the dump into the created file and writes the log to logName. plan.Method
// is decided here from the handbox's mode and the observer's answer, or taken from
// resume, whose reads are already in the reopened file. Faults that stop the run
// are told through the observer; errors from below propagate, with a note on the
// incomplete file, after the closing steps. A run that stops early leaves the part
// and its description; a complete one gets "<name>.sha256" and a log line.
void RunDump(TScopePort& port, TDumpPlan plan, TDumpFile& file, const QString& logName,
             TDumpObserver& observer, std::optional<TDumpResume> resume = std::nullopt);
