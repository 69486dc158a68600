#pragma once
// The dump run, from the mode decision to the closing steps, apart from any window.
#include "engine/DumpPlan.h"
#include "engine/DumpResume.h"
#include "util/WriterThread.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

class ScopePort;

// What a complete run made.
struct DumpSummary {
  QString Name;
  qint64 Bytes = 0;
  QByteArray Sha256; // hex; empty when the checksum could not be made
  std::chrono::milliseconds Took{0};
};

// "The dump is complete: <name>", its bytes and time taken, and its SHA-256.
QString CompletionText(const DumpSummary& summary);
// "0:01:05": hours, minutes and seconds, rounded to the nearest second.
QString DurationText(std::chrono::milliseconds took);

// What a run shows and asks while it goes; the window does it with its widgets.
class DumpObserver {
public:
  virtual ~DumpObserver() = default;
  virtual bool CancelRequested() = 0;
  // "Data Mode required": true keeps download, false selects peek.
  virtual bool AskDownload() = 0;
  virtual void OfferFasterBaud(ScopePort& port) = 0;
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
  // The run has ended complete, after its closing steps.
  virtual void Completed(const DumpSummary& summary) { (void)summary; }
};

// How a run ended, for the caller's words and exit code.
enum class DumpOutcome {
  Complete,      // the whole layout, under the user's name, with its checksum
  Incomplete,    // stopped early: the part and its description stay, to be resumed
  ResumeRefused, // the handbox does not give the part's bytes: resuming again cannot help
};

// Where a run's bytes go: a file, or memory for a second read that is only compared.
enum class DumpStore { File, Memory };

// The dump file: written under "<name>.part" and renamed to the user's name only
// when the run ends as the user meant it to, so a cut-off dump never looks whole
// and a dump already under that name stays until the new one replaces it whole.
class DumpFile {
public:
  // For a memory store, name is only what the messages call it.
  explicit DumpFile(const QString& name, DumpStore store = DumpStore::File);
  ~DumpFile();
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  // Makes a new, empty "<name>.part" in place of any entry of that name (a link
  // is replaced, never followed); false with the reason when the dump's files
  // cannot be written. A caller that has just checked them with
  // CheckDumpTargets says so, and they are not checked again.
  enum class Targets { Check, Checked };
  bool Create(QString& why, Targets targets = Targets::Check);
  // Takes up "<name>.part" at offset, cutting off anything beyond it.
  bool Reopen(qint64 offset, QString& why);
  // Bytes the file holds already, read back without moving the write position.
  QByteArray ReadBack(qint64 at, int bytes);
  // Each call is one whole read. The bytes gather in memory and go to the file
  // a few kilobytes at a time, and before anything counts them: a description,
  // a close, the final name. A write that fails leaves the file with the whole
  // reads before it and throws DumpFaultError naming the file and the reason.
  void Write(const QByteArray& bytes);
  // Hands what has gathered to the file now; throws as Write does.
  void Flush();
  // Writes the part's description as it is now: its bytes reach the disk first,
  // so a description never counts bytes a crash could lose. Waits for one that
  // DescribeWhenDue began. Gathered bytes that cannot be written are given up,
  // and the description counts what the file holds.
  bool Describe(QString& why);
  // When DescribeEvery has passed since the last description, describes the part
  // as it is now on a thread of its own, which the reads do not wait for: the
  // description counts the bytes written before its sync began, and none after.
  // While one is under way no other begins. A DescribeEvery of zero describes
  // every read at once, before the next can begin.
  void DescribeWhenDue();
  // False with the message when gathered bytes could not be written.
  bool Close(QString& why);
  // Complete (or deliberately cut short): the file takes the user's name, and
  // the old dump's checksum goes with the old dump in the same step.
  bool Keep(QString& why);
  void LeaveIncomplete() { m_settled = true; }
  bool InMemory() const { return m_store == DumpStore::Memory; }
  // What a memory store holds.
  const QByteArray& Bytes() const { return m_memory; }
  // Lower-case hex SHA-256 of the bytes the file holds (all of them once closed).
  QByteArray Sha256() const { return m_hash.result().toHex(); }
  // The bytes the description on the disk counts; -1 when none was written.
  qint64 DescribedBytes() const { return m_describedBytes.load(); }

  QString Name;
  QString PartName;
  qint64 Written = 0; // by the run, the gathered bytes included
  // The run that writes the part; set when the run starts, then kept up to date.
  std::optional<ResumeInfo> Description;
  std::chrono::milliseconds DescribeEvery{1000};

private:
  // Brings the part's bytes to the disk, then writes info in one step. Runs on
  // either thread, one call at a time.
  bool SyncAndDescribe(int fd, const ResumeInfo& info, QString& why);
  void WaitForDescription() { m_describer.Wait(); }
  // False with the reason, the file cut back to the whole reads it had before.
  bool WritePending(QString& why);

  DumpStore m_store;
  int m_fd = -1;
  // A write per read would cost every read a system call.
  static constexpr qsizetype kGatherBytes = 4096;
  QByteArray m_pending;
  QString m_writeFault; // once set, the file takes no more reads
  QByteArray m_memory;
  QCryptographicHash m_hash{QCryptographicHash::Sha256};
  QElapsedTimer m_sinceDescribed;
  std::atomic<qint64> m_describedBytes{-1};
  bool m_created = false; // this object made the part, so it may take it away again
  bool m_settled = false;
  // Every step that closes, renames or removes the part or its description, or
  // describes it at once, waits for this first.
  WriterThread m_describer;
};

constexpr int kNormalBaud = 9600;

// The five header lines of a run's log, from the identified handbox.
void LogDumpHeader(ScopePort& port, int model);

// Runs the dump into the created file and writes the log to logName. plan.Method
// is decided here from the handbox's mode and the observer's answer, or taken from
// resume, whose reads are already in the reopened file. Faults that stop the run
// are told through the observer; errors from below propagate, with a note on the
// incomplete file, after the closing steps. A run that stops early leaves the part
// and its description; a complete one gets "<name>.sha256" and a log line. A
// memory store gets neither a part, a description nor a checksum.
DumpOutcome RunDump(ScopePort& port, DumpPlan plan, DumpFile& file, const QString& logName,
                    DumpObserver& observer, std::optional<DumpResume> resume = std::nullopt);
