#pragma once
// What a dump run reads, and in which order: a pure value and pure functions of it.
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

struct ModelRecordTable;

enum class DumpMethod { Download, ExtendedPeek, StandardPeek };

// A method's names: in words ("extended peek"), for messages and the part's
// description, and as a key ("extended_peek"), for the command line's output.
QString MethodWords(DumpMethod method);
QString MethodKey(DumpMethod method);
std::optional<DumpMethod> MethodOfWords(const QString& words);

struct DumpPlan {
  DumpMethod Method = DumpMethod::Download;
  int From = 0;
  int To = 0;
  bool LowRam = false;  // also read offsets 0000-7FFF
  bool LowOnly = false; // read those and nothing else
  bool NoLog = false;   // keep the bulk traffic out of the log
  int Model = 0;
  const ModelRecordTable* Models = nullptr; // where Model is looked up; null: the built-in models
};

// One stretch of equal reads, in file order; the file is their plain concatenation.
struct DumpSpan {
  int Page;
  int Offset;    // within the page
  int Reads;     // how many reads
  int ReadBytes; // bytes each read gives
  bool Low;      // the low part (0000-7FFF, or the extended peek's low pass)
  bool operator==(const DumpSpan& o) const {
    return Page == o.Page && Offset == o.Offset && Reads == o.Reads && ReadBytes == o.ReadBytes &&
           Low == o.Low;
  }
};

QVector<DumpSpan> DumpSpans(const DumpPlan& plan);
// The size of a complete dump file.
qint64 DumpSize(const DumpPlan& plan);
// The blocks of the first range of a download run; the progress bar spans them.
int DownloadFirstRangeBlocks(const DumpPlan& plan);
// Blocks of one page in the extended-peek low pass (low) or flash pass.
int ExtPeekBlocks(const DumpPlan& plan, bool low);
// The name stem of the dump and its log, behind the program folder:
// "/497Dump x02tox1F", "/GPSDump LowRamandx00tox6F", "/497Dump LowRAMOnly".
QString DumpStem(const DumpPlan& plan);
