/*
 * Compares two stored dumps and shows the ranges where they differ, or that just one of them
 * holds, in a viewer window. CompareDumpsClick gets the file names from a given picker or a file
 * dialog, ShowDumpComparison reads and compares the files, and FillComparisonList turns the result
 * into rows. Each row carries its kind, address and length as item data, from which RowBytesText
 * rebuilds the range when the row is selected. The bytes come from a shared pair of dump sides,
 * which has to outlive the call that opened the viewer.
 */
#include "app/CompareView.h"

#include "engine/StoredDump.h"
#include "platform/Guard.h"
#include "util/StdFuncsMisc.h"
#include "widgets/Dialogs.h"
#include "widgets/MemoForm.h"

#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTreeWidget>

#include <memory>

namespace {
// A row remembers its range: what it is and where.
constexpr int kKindRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;
constexpr int kBytesRole = Qt::UserRole + 2;
// An only-one range can be a whole half page: its first bytes show what it is.
constexpr qint64 kOnlyBytesShown = 256;

// The values index kWhat in AddRow and are stored in the rows as plain numbers, so a new kind
// needs its word at the same position.
enum class RowKind { Differs, OnlyA, OnlyB };

void AddRow(QTreeWidget* list, RowKind kind, const AddressRange& r, const QString& differ,
            const QString& offsetA, const QString& offsetB) {
  static const char* const kWhat[] = {"Differs", "Only in A", "Only in B"};
  // To is the last byte of the range, not the one after it: a range at offset 8000h with 256 bytes
  // shows 8000h and 80FFh.
  auto* item = new QTreeWidgetItem(
      list, QStringList{kWhat[int(kind)], HexText(r.Page(), 2) + "h", HexText(r.Offset(), 4) + "h",
                        HexText(r.Offset() + r.Bytes - 1, 4) + "h", QString::number(r.Bytes),
                        differ, offsetA, offsetB});
  item->setData(0, kKindRole, int(kind));
  item->setData(0, kAddressRole, r.Address);
  item->setData(0, kBytesRole, r.Bytes);
}

QString OffsetText(const DumpSide& side, qint64 address) {
  // An address the side's layout does not cover leaves the cell empty.
  const std::optional<qint64> at = OffsetOfAddress(side.Layout, address);
  return at ? HexText(*at, 6) + "h" : QString();
}

QString SideSummary(const StoredDump& d) {
  // The folder is on the viewer's tooltip; the bar keeps to what tells the two apart.
  QString t = QFileInfo(d.Name).fileName() + ": " + MethodWords(d.Plan->Method) + ", pages " +
              PagesWords(*d.Plan);
  if (d.Damaged()) t += " (DAMAGED: it does not match its SHA-256)";
  return t;
}

// The window's loop goes on while the dialog is up; picked gets the files chosen.
void OpenDumpPicker(QWidget* owner, std::function<void(const QStringList& files)> picked) {
  auto* dialog = new QFileDialog(owner, "Compare Dumps: pick two dumps");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter("StdBinaryDumpFile ( *.bin )");
  // The dialog still exists when finished is emitted, so its selection can be read here. A
  // rejected dialog passes on an empty list, which CompareFiles takes as a silent cancel.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, picked](int result) {
    RunGuarded(
        [&] { picked(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList()); });
  });
  dialog->open();
}

void CompareFiles(QWidget* owner, const QStringList& files) {
  if (files.isEmpty()) return;
  if (files.size() != 2) {
    OpenMessageOver(owner, "Pick two dumps to compare", {});
    return;
  }
  ShowDumpComparison(owner, files[0], files[1]);
}
} // namespace

QStringList ComparisonColumns() {
  return {"What", "Page", "From", "To", "Bytes", "Differ", "Offset A", "Offset B"};
}

void FillComparisonList(QTreeWidget* list, const DumpSide& a, const DumpSide& b,
                        const DumpComparison& comparison) {
  list->clear();
  list->setColumnCount(int(ComparisonColumns().size()));
  list->setHeaderLabels(ComparisonColumns());
  list->setRootIsDecorated(false);
  for (const Difference& d : comparison.Differences)
    AddRow(list, RowKind::Differs, d.Range, QString::number(d.Differing),
           OffsetText(a, d.Range.Address), OffsetText(b, d.Range.Address));
  for (const AddressRange& r : comparison.OnlyA)
    AddRow(list, RowKind::OnlyA, r, QString(), OffsetText(a, r.Address), QString());
  for (const AddressRange& r : comparison.OnlyB)
    AddRow(list, RowKind::OnlyB, r, QString(), QString(), OffsetText(b, r.Address));
}

QString RowBytesText(const QTreeWidget* list, int row, const DumpSide& a, const DumpSide& b) {
  // indexOfTopLevelItem gives -1 when the list has no current row; that and a row past the end
  // both give an empty text.
  const QTreeWidgetItem* item = row >= 0 ? list->topLevelItem(row) : nullptr;
  if (!item) return QString();
  const auto kind = RowKind(item->data(0, kKindRole).toInt());
  AddressRange range{item->data(0, kAddressRole).toLongLong(),
                     item->data(0, kBytesRole).toLongLong()};
  // A range that one side alone holds is cut to its first 256 bytes, so a row of 32768 bytes shows
  // 256 below the list. A differing range is shown whole, and a shorter one keeps its own length.
  if (kind != RowKind::Differs) range.Bytes = std::min(range.Bytes, kOnlyBytesShown);
  const QByteArray bytesA = kind == RowKind::OnlyB ? QByteArray() : BytesAt(a, range);
  const QByteArray bytesB = kind == RowKind::OnlyA ? QByteArray() : BytesAt(b, range);
  return BytesSideBySide(range.Address, bytesA, bytesB);
}

void ShowDumpComparison(QWidget* owner, const QString& nameA, const QString& nameB) {
  const StoredDump a = ReadStoredDump(nameA, std::nullopt);
  const StoredDump b = ReadStoredDump(nameB, std::nullopt);
  // Plan is dereferenced further down, so both dumps must have come through without a Problem
  // first. The first Problem found is reported and ends the comparison.
  for (const StoredDump* d : {&a, &b})
    if (!d->Problem.isEmpty()) {
      OpenMessageOver(owner, "Cannot compare the dumps:\r" + d->Problem, {});
      return;
    }
  // The list's rows read their bytes from here as long as the viewer is open.
  auto sides = std::make_shared<std::pair<DumpSide, DumpSide>>(
      DumpSide{a.Bytes, DumpLayout(*a.Plan)}, DumpSide{b.Bytes, DumpLayout(*b.Plan)});
  const DumpComparison comparison = CompareDumps(sides->first, sides->second);

  QPointer<MemoForm> form = new MemoForm(owner);
  form->setWindowTitle("Compare Dumps");
  form->ShowListView();
  form->SetViewColours();
  FillComparisonList(form->DataList(), sides->first, sides->second, comparison);
  auto* dock = new QDockWidget("Bytes", form);
  dock->setObjectName("ComparisonBytes");
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  auto* bytes = new QPlainTextEdit(dock);
  bytes->setObjectName("ComparisonBytesText");
  bytes->setReadOnly(true);
  bytes->setLineWrapMode(QPlainTextEdit::NoWrap);
  bytes->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  dock->setWidget(bytes);
  form->addDockWidget(Qt::BottomDockWidgetArea, dock);
  QTreeWidget* list = form->DataList();
  // The lambda's copy of sides keeps both dumps in memory after this function has returned. With
  // bytes as context, the connection ends together with the text box it writes to.
  QObject::connect(list, &QTreeWidget::currentItemChanged, bytes, [list, bytes, sides] {
    bytes->setPlainText(RowBytesText(list, list->indexOfTopLevelItem(list->currentItem()),
                                     sides->first, sides->second));
  });
  form->statusBar()->setToolTip("A: " + a.Name + "\nB: " + b.Name);
  form->statusBar()->showMessage(QString("A: %1   B: %2   %3 of %4 bytes compared differ")
                                     .arg(SideSummary(a), SideSummary(b))
                                     .arg(comparison.DifferingBytes)
                                     .arg(comparison.CommonBytes));
  form->OpenModal();
}

void CompareDumpsClick(QWidget* owner, const DumpPicker& pick) {
  if (pick) {
    CompareFiles(owner, pick(owner));
    return;
  }
  // The dialog is still open when this function returns. If the owner is destroyed before files
  // are picked, the guarded pointer reads as null and no comparison is started.
  QPointer<QWidget> guardedOwner(owner);
  OpenDumpPicker(owner, [guardedOwner](const QStringList& files) {
    if (guardedOwner) CompareFiles(guardedOwner, files);
  });
}
