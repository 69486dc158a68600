// The Excel writer, through libxlsxwriter.
#include "platform/Guard.h"
#include "util/export/ExportFormats.h"

#include <QFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace {
constexpr double kColumnWidth = 20;
constexpr double kMarginInch = 0.3;
constexpr double kFontPoints = 8;
constexpr const char* kFontName = "MS Sans Serif";

void Check(lxw_error e) {
  if (e != LXW_NO_ERROR) throw QuillmawError(QString("Excel export failed: ") + lxw_strerror(e));
}

uint8_t XlsxAlign(CellAlign a) {
  switch (a) {
  case CellAlign::Center:
    return LXW_ALIGN_CENTER;
  case CellAlign::Right:
    return LXW_ALIGN_RIGHT;
  default:
    return LXW_ALIGN_LEFT;
  }
}

lxw_format* CellFormat(lxw_workbook* book, CellAlign align, bool header) {
  lxw_format* f = workbook_add_format(book);
  format_set_font_name(f, kFontName);
  format_set_font_size(f, kFontPoints);
  format_set_border(f, LXW_BORDER_THIN);
  format_set_align(f, XlsxAlign(align));
  if (header) format_set_bold(f);
  return f;
}
} // namespace

QByteArray ExportXlsx(const ExportTable& table) {
  const int cols = table.ColumnCount();
  if (table.Rows.size() + 1 > LXW_ROW_MAX || cols > LXW_COL_MAX)
    throw QuillmawError("Excel export failed: the table is too large for a worksheet");
  // libxlsxwriter writes only to files; its scratch files go to the same place.
  QTemporaryDir dir;
  if (!dir.isValid()) throw QuillmawError("Excel export failed: no temporary folder");
  const QByteArray path = QFile::encodeName(dir.filePath("export.xlsx"));
  const QByteArray tmp = QFile::encodeName(dir.path());
  lxw_workbook_options options{};
  options.tmpdir = const_cast<char*>(tmp.constData());
  lxw_workbook* book = workbook_new_opt(path.constData(), &options);
  if (!book) throw QuillmawError("Excel export failed: cannot create the workbook");
  try {
    // libxlsxwriter escapes the markup characters of the title, but not the
    // characters XML cannot carry at all.
    const QByteArray title = SafeText(table.Title).toUtf8();
    lxw_doc_properties props{};
    props.title = const_cast<char*>(title.constData());
    Check(workbook_set_properties(book, &props));
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    if (!sheet) throw QuillmawError("Excel export failed: cannot add a worksheet");
    worksheet_set_margins(sheet, kMarginInch, kMarginInch, kMarginInch, kMarginInch);
    Check(worksheet_set_footer(sheet, "&P"));
    if (cols > 0) Check(worksheet_set_column(sheet, 0, lxw_col_t(cols - 1), kColumnWidth, nullptr));
    QVector<lxw_format*> headFmt, cellFmt;
    for (int c = 0; c < cols; ++c) {
      headFmt << CellFormat(book, table.Align(c), true);
      cellFmt << CellFormat(book, table.Align(c), false);
    }
    auto put = [&](int row, int col, const QString& raw, lxw_format* fmt) {
      // The same text the other formats carry; libxlsxwriter would cut it at a
      // NUL, escape other controls and refuse the whole book for a long cell.
      QString text = SafeText(raw);
      if (text.size() > kXlsxCellMax) text = text.left(kXlsxCellMax - 3) + "...";
      const QByteArray utf8 = text.toUtf8();
      // Every cell is text: a report value must never turn into a number or formula.
      Check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), fmt));
    };
    for (int c = 0; c < cols; ++c)
      put(0, c, table.Headers.value(c), headFmt[c]);
    for (int r = 0; r < table.Rows.size(); ++r)
      for (int c = 0; c < cols; ++c)
        put(r + 1, c, table.Cell(r, c), cellFmt[c]);
  } catch (...) {
    workbook_close(book);
    throw;
  }
  Check(workbook_close(book));
  QFile f(QFile::decodeName(path));
  if (!f.open(QIODevice::ReadOnly))
    throw QuillmawError("Excel export failed: cannot read the workbook");
  return f.readAll();
}
