#pragma once
// Document writers of the list-view exporter: a table of text in, file bytes out.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

enum class ExportFormat {
  Html,
  Word,
  Excel,
  Text,
  RichText,
  Csv,
  TabText,
  Dif,
  Sylk,
  Clipboard,
};

enum class CellAlign { Left, Center, Right };
// "left", "center" or "right": the word HTML and Word both use.
const char* AlignWord(CellAlign align);

// What is exported: the list view as shown.
struct ExportTable {
  QString Title;
  QDateTime Created;
  QStringList Headers;
  QVector<CellAlign> Aligns; // one per column; missing entries are Left
  QVector<QStringList> Rows; // a short row is padded with empty cells

  int ColumnCount() const;
  QString Cell(int row, int column) const;
  CellAlign Align(int column) const;
};

// The offered formats in list order, with the names the dialog shows.
const QVector<ExportFormat>& ExportFormats();
QString ExportFormatName(ExportFormat format);
// Extension with its dot (".xlsx"); empty for the clipboard.
QString ExportExtension(ExportFormat format);
// The save dialog's file type name ("Excel Files").
QString ExportFileTypeName(ExportFormat format);

// Text a document may carry: control characters (but tab, CR and LF), lone
// surrogates and the two non-characters each become U+FFFD, so a hostile device
// name can neither break a file's structure nor hide inside it.
QString SafeText(const QString& text);
// SafeText for the files written in Windows-1252 (CSV, DIF): what SafeText
// replaces becomes "?", which the code page carries, so one control character
// does not turn the whole file into UTF-8.
QString CodePageSafeText(const QString& text);
// SafeText with the five XML specials as entities, for element text and
// attribute values alike.
QString XmlEscape(const QString& text);
// A cell a spreadsheet would evaluate (it begins with = + - @ tab or CR and is
// not a plain number, nor a rule of "-" alone) gets a leading apostrophe, so it
// opens as text.
QString SpreadsheetText(const QString& cell);
// The bytes of a CSV or DIF file: Windows-1252 without a byte-order mark when
// every character fits, else UTF-8, with a byte-order mark when bom is true.
QByteArray SpreadsheetBytes(const QString& text, bool bom);

// "Created: " followed by the export date and time.
QString CreatedLine(const QDateTime& when);

QByteArray ExportHtml(const ExportTable& table);
QByteArray ExportDocx(const ExportTable& table);
// The longest text an Excel cell holds; a longer one is cut, ending in "...".
constexpr int kXlsxCellMax = 32767;
// Raises QuillmawError when libxlsxwriter refuses the table.
QByteArray ExportXlsx(const ExportTable& table);
QByteArray ExportText(const ExportTable& table);
QByteArray ExportRtf(const ExportTable& table);
QByteArray ExportCsv(const ExportTable& table);
QByteArray ExportTabText(const ExportTable& table);
QByteArray ExportDif(const ExportTable& table);
QByteArray ExportSylk(const ExportTable& table);
// Tab-separated plain text, as put on the clipboard.
QString ExportClipboardText(const ExportTable& table);

// The writer of a file format (every format but the clipboard).
QByteArray ExportDocument(ExportFormat format, const ExportTable& table);
