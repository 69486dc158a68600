/*
 * Expands a plan into the spans of equal reads that make up the dump file, with one expansion for
 * each method. The total size is summed from those spans, so reading order and size come from one
 * place. The block counts depend on whether the model's row marks it as full-page, and the row is
 * looked up in the plan's own table or, without one, in the built-in one.
 */
#include "engine/DumpPlan.h"

#include "protocol/Models.h"
#include "protocol/ScopeRead.h"
#include "util/StdFuncsMisc.h"

namespace {
constexpr int kHalfPage = 0x8000;
constexpr int kBlocksPerPage = 256; // download blocks of 256 bytes
// Block 128 starts at 128 * 256 = 8000h, the upper half of the page.
constexpr int kFirstUpperBlock = 128;
constexpr int kWordsPerHalfPage = kHalfPage / kPeekWordBytes;
constexpr int kExtLowBlocks = 256;
constexpr int kExtLowBlocksFullPage = 318; // 000000-009EFF
constexpr int kExtPageBlocks = 256;
constexpr int kExtPageBlocksFullPage = 512;

struct MethodNames {
  DumpMethod Method;
  const char* Words;
  const char* Key;
};
// DumpResume stores Words in its descriptions and reads them back through MethodOfWords, so a
// changed word makes existing descriptions unusable.
const MethodNames kMethodNames[] = {
    {DumpMethod::Download, "download", "download"},
    {DumpMethod::ExtendedPeek, "extended peek", "extended_peek"},
    {DumpMethod::StandardPeek, "standard peek", "standard_peek"},
};

// The model's row in the plan's own table.
const ModelRecord& PlanRow(const DumpPlan& plan) {
  return ModelRow(plan.Model, plan.Models ? *plan.Models : BuiltInModels());
}

const MethodNames* NamesOf(DumpMethod method) {
  for (const MethodNames& n : kMethodNames)
    if (n.Method == method) return &n;
  return nullptr;
}

void DownloadSpans(const DumpPlan& plan, QVector<DumpSpan>& spans) {
  // Pages 02-03 with the low part give 020000h, 028000h and 038000h, each with 128 blocks; low
  // stays false after the first page.
  bool low = plan.LowRam;
  int first = low ? 0 : (PlanRow(plan).FullPage ? 0 : kFirstUpperBlock);
  int last = low ? kFirstUpperBlock - 1 : kBlocksPerPage - 1;
  for (int p = plan.From; p <= plan.To; ++p) {
    while (true) {
      spans.append({p, first * kDownloadBlockBytes, last - first + 1, kDownloadBlockBytes, low});
      // After the low part the same page is read again from its upper half, and so
      // is every further page, also in the full-page group.
      if (low && !plan.LowOnly) {
        low = false;
        first = kFirstUpperBlock;
        last = kBlocksPerPage - 1;
        continue;
      }
      break;
    }
    // The low part is read from the first page alone, whatever To says.
    if (plan.LowOnly) break;
  }
}

void StandardPeekSpans(const DumpPlan& plan, QVector<DumpSpan>& spans) {
  bool low = plan.LowRam;
  for (int p = plan.From; p <= plan.To; ++p) {
    while (true) {
      spans.append({p, low ? 0 : kHalfPage, kWordsPerHalfPage, kPeekWordBytes, low});
      if (low) {
        // Cleared after the first page, so the low half is read once per run.
        low = false;
        if (!plan.LowOnly) continue;
      }
      break;
    }
    if (plan.LowOnly) break;
  }
}

void ExtendedPeekSpans(const DumpPlan& plan, QVector<DumpSpan>& spans) {
  if (plan.LowRam) {
    // The low pass lies on page 00 whatever From is, and comes before the flash pages.
    spans.append({0, 0, ExtPeekBlocks(plan, true), kPeekBlockBytes, true});
    if (plan.LowOnly) return;
  }
  const int base = PlanRow(plan).FullPage ? 0 : kHalfPage;
  for (int p = plan.From; p <= plan.To; ++p)
    spans.append({p, base, ExtPeekBlocks(plan, false), kPeekBlockBytes, false});
}
} // namespace

QString MethodWords(DumpMethod method) {
  const MethodNames* n = NamesOf(method);
  return n ? n->Words : QString();
}

QString MethodKey(DumpMethod method) {
  const MethodNames* n = NamesOf(method);
  return n ? n->Key : QString();
}

std::optional<DumpMethod> MethodOfWords(const QString& words) {
  for (const MethodNames& n : kMethodNames)
    if (words == n.Words) return n.Method;
  return std::nullopt;
}

// Must agree with the first span DownloadSpans makes: 128 blocks for a low part or an upper half,
// 256 for a full page.
int DownloadFirstRangeBlocks(const DumpPlan& plan) {
  if (plan.LowRam) return kFirstUpperBlock;
  return PlanRow(plan).FullPage ? kBlocksPerPage : kBlocksPerPage - kFirstUpperBlock;
}

int ExtPeekBlocks(const DumpPlan& plan, bool low) {
  const bool full = PlanRow(plan).FullPage;
  if (low) return full ? kExtLowBlocksFullPage : kExtLowBlocks;
  return full ? kExtPageBlocksFullPage : kExtPageBlocks;
}

QVector<DumpSpan> DumpSpans(const DumpPlan& plan) {
  QVector<DumpSpan> spans;
  switch (plan.Method) {
  case DumpMethod::Download:
    DownloadSpans(plan, spans);
    break;
  case DumpMethod::ExtendedPeek:
    ExtendedPeekSpans(plan, spans);
    break;
  case DumpMethod::StandardPeek:
    StandardPeekSpans(plan, spans);
    break;
  }
  return spans;
}

qint64 DumpSize(const DumpPlan& plan) {
  // Pages 02-1F read by upper halves give 30 * 32768 = 983040 bytes.
  qint64 size = 0;
  for (const DumpSpan& s : DumpSpans(plan))
    size += qint64(s.Reads) * s.ReadBytes;
  return size;
}

QString DumpStem(const DumpPlan& plan) {
  QString stem = "/" + QString::fromLatin1(PlanRow(plan).Word) + "Dump ";
  // A low-only run reads one page part, so the name carries no page range.
  if (plan.LowOnly) return stem + "LowRAMOnly";
  if (plan.LowRam) stem += "LowRamand";
  return stem + "x" + HexText(plan.From) + "tox" + HexText(plan.To);
}
