/*
 * Turns a table of text cells into the bytes of an HTML, plain text, RTF, CSV, tab-separated, DIF
 * or SYLK document, and into clipboard text. ExportDocument picks the writer for a format, and the
 * writer asks the table for its column count once and then reads cells through accessors that fill
 * gaps with blanks. In the file writers here a cell passes through SafeText first, then the
 * escaping or quoting of its format, and the finished text is encoded as a whole at the end. The
 * order matters, because each later step works on the characters the earlier one left. The writers
 * share no changing state, only constant tables and patterns that are built once.
 */
#include "util/export/ExportFormats.h"

#include "platform/Guard.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>

namespace {
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// The RTF writer gives each column this width whatever its text, unlike ExportText, which
// measures.
constexpr int kRtfCellWidthTwips = 1400;
// Used between cells and between the dashes of the rule alike; the two must agree or the rule
// drifts away from its columns.
constexpr int kTextColumnGap = 2;

// What Windows-1252 puts at 0x80..0x9F; 0 where the code page has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The Windows-1252 byte of c, or -1 when the code page cannot carry it.
int Cp1252Byte(QChar c) {
  // ASCII and 0xA0..0xFF have the same number in Unicode and in the code page. The rest is looked
  // up by position: U+201C stands at index 19, so its byte is 0x80 + 19 = 0x93. The control
  // characters U+0080..U+009F are in no entry and yield -1, as does each half of a surrogate pair.
  const ushort u = c.unicode();
  if (u < 0x80) return u;
  if (u >= 0xA0 && u <= 0xFF) return u;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == u) return 0x80 + i;
  return -1;
}

struct FormatInfo {
  ExportFormat Format;
  const char* Name;
  const char* Extension;
  const char* FileType;
};

// The order of the rows is the order ExportFormats() hands out. A new format needs a row here, or
// Info() throws for it, and a case in ExportDocument.
const FormatInfo kFormats[] = {
    {ExportFormat::Html, "HTML", ".html", "HTML Documents"},
    {ExportFormat::Word, "Microsoft Word", ".docx", "Word Documents"},
    {ExportFormat::Excel, "Microsoft Excel", ".xlsx", "Excel Files"},
    {ExportFormat::Text, "Text", ".txt", "Text Files"},
    {ExportFormat::RichText, "Rich Text", ".rtf", "Rich Text Format"},
    {ExportFormat::Csv, "Comma-Separated Text", ".csv", "CSV (Comma delimited)"},
    {ExportFormat::TabText, "Tab-Separated Text", ".txt", "Text (Tab delimited)"},
    {ExportFormat::Dif, "Data Interchange Format", ".dif", "Data Interchange Format"},
    {ExportFormat::Sylk, "SYLK Format", ".slk", "SYLK Files"},
    {ExportFormat::Clipboard, "Clipboard", "", ""},
};

const FormatInfo& Info(ExportFormat format) {
  for (const FormatInfo& i : kFormats)
    if (i.Format == format) return i;
  throw QuillmawError("Unknown export format");
}

// The pattern is tried on the raw text, since escaping would already have changed an "&" in the
// address. The escaped form then serves as both attribute value and link text. Only the listed
// schemes become links, and a space inside the cell prevents it.
QString HtmlCell(const QString& text) {
  // Automatic links, for cells that are nothing but a web or mail address.
  static const QRegularExpression link(R"(^(?:(?:https?|ftp)://|mailto:)\S+$)",
                                       QRegularExpression::CaseInsensitiveOption);
  const QString escaped = XmlEscape(text);
  if (link.match(text).hasMatch()) return "<a href=\"" + escaped + "\">" + escaped + "</a>";
  return escaped;
}

// RTF text: control words escaped, everything outside ASCII as \uN? with N the
// signed 16-bit UTF-16 unit (surrogate pairs as two units).
QString RtfEscape(const QString& raw) {
  const QString text = SafeText(raw);
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const ushort u = c.unicode();
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      // The blank after a control word ends it and is swallowed by the reader; without it the next
      // letters of the cell would be read as part of the word.
      out += "\\tab ";
    } else if (c == '\n') {
      out += "\\line ";
    } else if (c == '\r') {
      // A CR LF pair becomes one line break, through its LF.
      if (i + 1 >= text.size() || text[i + 1] != '\n') out += "\\line ";
    } else if (u >= 0x20 && u < 0x80) {
      out += c;
    } else {
      out += "\\u" + QString::number(int(int16_t(u))) + "?";
    }
  }
  return out;
}

// Blanks at either end also call for quotes, as some readers trim bare fields. A field a,"b"
// becomes "a,""b""". The separator passed here must be the one JoinRows puts between fields.
QString CsvField(const QString& text, QChar separator) {
  const bool needsQuotes = text.contains(separator) || text.contains('"') || text.contains('\n') ||
                           text.contains('\r') ||
                           (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
  if (!needsQuotes) return text;
  QString doubled = text;
  doubled.replace("\"", "\"\"");
  return "\"" + doubled + "\"";
}

QString TabField(const QString& text) {
  if (!text.contains('\t') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
    return text;
  QString doubled = text;
  doubled.replace("\"", "\"\"");
  return "\"" + doubled + "\"";
}

// The header forms the first line, and each row is filled up to the full column count, so all
// lines have the same number of fields. The last line gets its line end too.
QString JoinRows(const ExportTable& table, const std::function<QString(const QString&)>& field,
                 const QString& separator, const QString& lineEnd) {
  QString out;
  auto line = [&](const QStringList& cells) {
    QStringList fields;
    for (const QString& c : cells)
      fields << field(c);
    out += fields.join(separator) + lineEnd;
  };
  const int cols = table.ColumnCount();
  QStringList header;
  for (int c = 0; c < cols; ++c)
    header << table.Headers.value(c);
  line(header);
  for (int r = 0; r < table.Rows.size(); ++r) {
    QStringList cells;
    for (int c = 0; c < cols; ++c)
      cells << table.Cell(r, c);
    line(cells);
  }
  return out;
}

// One line in a fixed-width layout.
QString Flatten(const QString& text) {
  // Each character is replaced one for one, so a CR LF becomes two blanks. ExportText measures and
  // prints through this same function, which keeps widths and output in step.
  QString out = SafeText(text);
  for (QChar& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// A DIF string value or a SYLK text: line breaks would end the record early.
QString OneLine(const QString& text) {
  QString out = SafeText(text);
  // Done before the loop so that a CR LF pair leaves one blank instead of two. Tabs stay.
  out.replace("\r\n", " ");
  for (QChar& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// A CSV or tab-separated cell as a spreadsheet should read it.
QString SheetCell(const QString& text) {
  // The formula test has to see the first character as it will be written, so it runs on the
  // cleaned text.
  return SpreadsheetText(SafeText(text));
}

// The same for a CSV, which is written in Windows-1252 where it can be.
QString CodePageSheetCell(const QString& text) {
  return SpreadsheetText(CodePageSafeText(text));
}
} // namespace

// Works on UTF-16 units and puts exactly one unit out for each one in, so the length does not
// change. Running it on its own result changes nothing.
QString SafeText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out += c;
      // The low half is consumed together with its high half; otherwise the next turn would take
      // it for a lone surrogate and replace it.
      out += text[++i];
    } else if (c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF ||
               (c.unicode() < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      out += QChar(0xFFFD);
    } else {
      out += c;
    }
  }
  return out;
}

QString CodePageSafeText(const QString& text) {
  QString out = SafeText(text);
  // A U+FFFD that was already in the source text becomes "?" as well.
  out.replace(QChar(0xFFFD), QChar('?'));
  return out;
}

// Characters are handled one at a time, so the "&" of an entity just written is not escaped again.
// The halves of a surrogate pair pass through the default branch one after the other and stay
// adjacent.
QString XmlEscape(const QString& text) {
  QString out;
  for (QChar c : SafeText(text)) {
    switch (c.unicode()) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

QString SpreadsheetText(const QString& cell) {
  static const QRegularExpression number(R"(^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$)");
  static const QString starters = QStringLiteral("=+-@\t\r");
  static const QRegularExpression rule(R"(^-+$)");
  // The empty test must come first, as front() needs a character. "-5" and "+1.5e3" are plain
  // numbers and "---" is a rule, so they stay; "-5+3" becomes "'-5+3".
  if (cell.isEmpty() || !starters.contains(cell.front()) || number.match(cell).hasMatch() ||
      rule.match(cell).hasMatch())
    return cell;
  return "'" + cell;
}

QByteArray SpreadsheetBytes(const QString& text, bool bom) {
  // Opened without import options, Excel and LibreOffice both read a CSV or DIF
  // as Windows-1252 (LibreOffice whatever the locale), and LibreOffice then shows
  // a byte-order mark as three odd characters in the first cell. Only text that
  // code page cannot carry goes out as UTF-8, marked where Excel honours a mark.
  QByteArray out;
  out.reserve(text.size());
  for (QChar c : text) {
    const int b = Cp1252Byte(c);
    // The first character without a byte drops what was collected and encodes the whole text
    // again, so a file never mixes two encodings.
    if (b < 0) return (bom ? QByteArray(kUtf8Bom) : QByteArray()) + text.toUtf8();
    out += char(b);
  }
  return out;
}

const char* AlignWord(CellAlign a) {
  switch (a) {
  case CellAlign::Center:
    return "center";
  case CellAlign::Right:
    return "right";
  default:
    return "left";
  }
}

int ExportTable::ColumnCount() const {
  // The widest of the header and all rows counts. With three headers and a row of five cells the
  // result is 5, and the last two columns get empty headers. Each call walks all rows, so callers
  // keep the result.
  int n = Headers.size();
  for (const QStringList& r : Rows)
    n = std::max(n, int(r.size()));
  return n;
}

QString ExportTable::Cell(int row, int column) const {
  // An index out of range gives an empty row or an empty string instead of an error, which is how
  // short rows come to be padded.
  return Rows.value(row).value(column);
}

CellAlign ExportTable::Align(int column) const {
  return Aligns.value(column, CellAlign::Left);
}

const QVector<ExportFormat>& ExportFormats() {
  // Built on the first call and kept for the life of the program, so the reference stays valid.
  // The clipboard is in the list, though ExportDocument refuses it.
  static const QVector<ExportFormat> all = [] {
    QVector<ExportFormat> v;
    for (const FormatInfo& i : kFormats)
      v << i.Format;
    return v;
  }();
  return all;
}

QString ExportFormatName(ExportFormat format) {
  return Info(format).Name;
}
QString ExportExtension(ExportFormat format) {
  return Info(format).Extension;
}
QString ExportFileTypeName(ExportFormat format) {
  return Info(format).FileType;
}

QString CreatedLine(const QDateTime& when) {
  // Lower-case mm is minutes and upper-case MM is months. Hours run from 00 to 23, and the day
  // comes before the month.
  return "Created: " + when.toString("hh:mm dd/MM/yyyy");
}

QByteArray ExportHtml(const ExportTable& table) {
  const int cols = table.ColumnCount();
  QString h;
  h += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>" + XmlEscape(table.Title) + "</title>\n";
  // Line breaks inside a cell are written as they are; pre-wrap is what makes a browser show them.
  h += "<style>\n"
       "body { background-color: #FFFFFF; color: #000000; font-family: Arial,Helvetica; }\n"
       "a:link { color: red; } a:visited { color: aqua; } a:active { color: blue; }\n"
       "table { border-collapse: collapse; background-color: rgb(207,255,255); }\n"
       "th, td { border: 1px solid #000000; padding: 1px 4px; white-space: pre-wrap; }\n"
       "th { background-color: rgb(153,102,51); color: #FFFFFF; font-weight: bold; }\n"
       "tr.alt td { background-color: #FFFFFF; }\n"
       "</style>\n</head>\n";
  h += "<body bgcolor=\"#FFFFFF\" text=\"#000000\" link=\"red\" vlink=\"aqua\" alink=\"blue\">\n";
  h += "<h2>" + XmlEscape(table.Title) + "</h2>\n";
  h += "<table border=\"1\" bgcolor=\"#CFFFFF\">\n<tr>";
  // The text is appended after arg() has run, so a "%1" inside a header or cell is not taken for a
  // placeholder.
  for (int c = 0; c < cols; ++c)
    h += QString("<th align=\"%1\">").arg(AlignWord(table.Align(c))) +
         XmlEscape(table.Headers.value(c)) + "</th>";
  h += "</tr>\n";
  for (int r = 0; r < table.Rows.size(); ++r) {
    // Rows count from 0, so the second, fourth and so on are white and the others keep the table's
    // colour.
    const bool white = r % 2 == 1;
    h += white ? "<tr class=\"alt\" bgcolor=\"#FFFFFF\">" : "<tr>";
    for (int c = 0; c < cols; ++c)
      h += QString("<td align=\"%1\">").arg(AlignWord(table.Align(c))) +
           HtmlCell(table.Cell(r, c)) + "</td>";
    h += "</tr>\n";
  }
  h += "</table>\n<p>" + XmlEscape(CreatedLine(table.Created)) + "</p>\n</body>\n</html>\n";
  // Must stay in step with the charset named in the head.
  return h.toUtf8();
}

QByteArray ExportText(const ExportTable& table) {
  const int cols = table.ColumnCount();
  // Columns as wide as their widest text, so nothing has to be cut.
  QVector<int> widths(cols, 0);
  for (int c = 0; c < cols; ++c) {
    // Widths count UTF-16 units of the flattened text, the measure that the justify calls below
    // use too.
    widths[c] = Flatten(table.Headers.value(c)).size();
    for (int r = 0; r < table.Rows.size(); ++r)
      widths[c] = std::max(widths[c], int(Flatten(table.Cell(r, c)).size()));
  }
  auto line = [&](const std::function<QString(int)>& cell) {
    QString l;
    for (int c = 0; c < cols; ++c) {
      const QString t = Flatten(cell(c));
      QString padded;
      switch (table.Align(c)) {
      case CellAlign::Right:
        padded = t.rightJustified(widths[c]);
        break;
      case CellAlign::Center: {
        // Never negative, because no text is wider than its column. An odd remainder goes to the
        // right: a text of 4 in a width of 7 gets one blank before it and two after.
        const int left = (widths[c] - t.size()) / 2;
        padded = (QString(left, ' ') + t).leftJustified(widths[c]);
        break;
      }
      default:
        padded = t.leftJustified(widths[c]);
      }
      if (c > 0) l += QString(kTextColumnGap, ' ');
      l += padded;
    }
    // Trailing blanks carry no cell text.
    while (l.endsWith(' '))
      l.chop(1);
    return l + "\n";
  };
  QString out;
  if (!table.Title.isEmpty()) out += Flatten(table.Title) + "\n\n";
  out += line([&](int c) { return table.Headers.value(c); });
  // Widths of 4 and 6 give four dashes, two blanks and six dashes.
  QString rule;
  for (int c = 0; c < cols; ++c) {
    if (c > 0) rule += QString(kTextColumnGap, ' ');
    rule += QString(widths[c], '-');
  }
  out += rule + "\n";
  for (int r = 0; r < table.Rows.size(); ++r)
    out += line([&](int c) { return table.Cell(r, c); });
  out += "\n" + CreatedLine(table.Created) + "\n";
  return out.toUtf8();
}

QByteArray ExportRtf(const ExportTable& table) {
  const int cols = table.ColumnCount();
  // Colour table: 1 black, 2 white, 3 light cyan, 4 brown.
  QString r;
  r += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n";
  // Named, so readers take runs of spaces as written instead of guessing a legacy writer.
  r += "{\\*\\generator Quillmaw;}\n";
  r += "{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}\n";
  // The semicolon right after \colortbl leaves entry 0 as the reader's automatic colour, so the
  // listed colours count from 1.
  r += "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green255\\blue255;"
       "\\red207\\green255\\blue255;\\red153\\green102\\blue51;}\n";
  r += "\\margt101\\margb101\\margl461\\margr562\n";
  r += "\\pard\\plain\\f0\\fs16\\b " + RtfEscape(table.Title) + "\\b0\\par\n";
  // A row first declares all its cells, then gives their contents. Both loops must run over the
  // same columns, since the reader pairs each \cellx with a \cell in order. The background is an
  // index into the colour table.
  auto row = [&](const std::function<QString(int)>& cell, int background, bool header) {
    QString t = "\\trowd\\trgaph70\\trleft0";
    if (header) t += "\\trhdr";
    for (int c = 0; c < cols; ++c) {
      t += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
           "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";
      // \cellx takes the right edge measured from the row's start, not a width: the third column
      // ends at 1400 * 3 = 4200.
      t += QString("\\clcbpat%1\\cellx%2").arg(background).arg(kRtfCellWidthTwips * (c + 1));
    }
    t += "\n";
    for (int c = 0; c < cols; ++c) {
      const char* align = table.Align(c) == CellAlign::Right    ? "\\qr"
                          : table.Align(c) == CellAlign::Center ? "\\qc"
                                                                : "\\ql";
      // \pard and \plain reset paragraph and character settings, so the header's bold white does
      // not run on into the data rows. \fs16 counts half points, which makes 8 points.
      t += QString("\\pard\\intbl%1\\plain\\f0\\fs16").arg(align);
      t += header ? "\\b\\cf2 " : "\\cf1 ";
      t += RtfEscape(cell(c)) + "\\cell\n";
    }
    t += "\\row\n";
    return t;
  };
  r += row([&](int c) { return table.Headers.value(c); }, 4, true);
  for (int i = 0; i < table.Rows.size(); ++i)
    r += row([&](int c) { return table.Cell(i, c); }, i % 2 == 1 ? 2 : 3, false);
  // \pard without \intbl takes the closing lines out of the table.
  r += "\\pard\\plain\\f0\\fs16\\par\n" + RtfEscape(CreatedLine(table.Created)) + "\\par\n}\n";
  return r.toLatin1(); // pure ASCII by construction
}

QByteArray ExportCsv(const ExportTable& table) {
  // Quoting comes after the formula guard, so the apostrophe lands inside the quotes: =A1,B1 ends
  // up as "'=A1,B1". The encoding is chosen last, for the file as a whole.
  return SpreadsheetBytes(
      JoinRows(
          table, [](const QString& t) { return CsvField(CodePageSheetCell(t), ','); }, ",", "\r\n"),
      true);
}

// The encoding does not depend on the content as it does for CSV; this file is UTF-8 with a mark
// in each case.
QByteArray ExportTabText(const ExportTable& table) {
  // A .txt opens in an editor, or in a spreadsheet once the tab is named as the
  // separator; both take the byte-order mark as UTF-8.
  return kUtf8Bom + JoinRows(
                        table, [](const QString& t) { return TabField(SheetCell(t)); }, "\t", "\n")
                        .toUtf8();
}

QString ExportClipboardText(const ExportTable& table) {
  return JoinRows(table, TabField, "\t", "\n");
}

QByteArray ExportDif(const ExportTable& table) {
  const int cols = table.ColumnCount();
  auto str = [](const QString& t) {
    // The same replacement as in CodePageSafeText: a U+FFFD left in place would push the whole
    // file into UTF-8.
    QString q = OneLine(t).replace(QChar(0xFFFD), QChar('?'));
    q.replace("\"", "\"\"");
    return "\"" + q + "\"";
  };
  QString d;
  d += "TABLE\r\n0,1\r\n" + str(table.Title) + "\r\n";
  d += "VECTORS\r\n0," + QString::number(cols) + "\r\n\"\"\r\n";
  // The header is written as a tuple of its own and has to be counted. Four rows of three columns
  // give VECTORS 3 and TUPLES 5.
  d += "TUPLES\r\n0," + QString::number(table.Rows.size() + 1) + "\r\n\"\"\r\n";
  d += "DATA\r\n0,0\r\n\"\"\r\n";
  // Each tuple holds exactly as many strings as VECTORS announced, with empty ones for missing
  // cells.
  auto tuple = [&](const std::function<QString(int)>& cell) {
    d += "-1,0\r\nBOT\r\n";
    for (int c = 0; c < cols; ++c)
      d += "1,0\r\n" + str(cell(c)) + "\r\n";
  };
  tuple([&](int c) { return table.Headers.value(c); });
  for (int r = 0; r < table.Rows.size(); ++r)
    tuple([&](int c) { return table.Cell(r, c); });
  d += "-1,0\r\nEOD\r\n";
  // LibreOffice cannot load a DIF that begins with a byte-order mark.
  return SpreadsheetBytes(d, false);
}

QByteArray ExportSylk(const ExportTable& table) {
  const int cols = table.ColumnCount();
  auto text = [](const QString& t) {
    QString q = OneLine(t);
    // A semicolon separates the fields of a SYLK record, so one inside the text is written twice.
    q.replace(";", ";;");
    return "\"" + q + "\"";
  };
  QString s = "ID;PQuillmaw;N;E\r\n";
  // Rows and columns count from 1. Each record names its own position, so an empty cell can simply
  // be left out.
  auto put = [&](int row, int col, const QString& t) {
    if (t.isEmpty()) return;
    s += QString("C;Y%1;X%2;K").arg(row).arg(col) + text(t) + "\r\n";
  };
  for (int c = 0; c < cols; ++c)
    put(1, c + 1, table.Headers.value(c));
  // Row 0 of the table goes to Y2, below the header in Y1. A cell a;b in its second column becomes
  // C;Y2;X2;K"a;;b".
  for (int r = 0; r < table.Rows.size(); ++r)
    for (int c = 0; c < cols; ++c)
      put(r + 2, c + 1, table.Cell(r, c));
  s += "E\r\n";
  return s.toUtf8();
}

QByteArray ExportDocument(ExportFormat format, const ExportTable& table) {
  // There is no default branch, which lets a compiler warn about a format without a case. The
  // clipboard, or a value outside the enum, ends at the throw below.
  switch (format) {
  case ExportFormat::Html:
    return ExportHtml(table);
  case ExportFormat::Word:
    return ExportDocx(table);
  case ExportFormat::Excel:
    return ExportXlsx(table);
  case ExportFormat::Text:
    return ExportText(table);
  case ExportFormat::RichText:
    return ExportRtf(table);
  case ExportFormat::Csv:
    return ExportCsv(table);
  case ExportFormat::TabText:
    return ExportTabText(table);
  case ExportFormat::Dif:
    return ExportDif(table);
  case ExportFormat::Sylk:
    return ExportSylk(table);
  case ExportFormat::Clipboard:
    break;
  }
  throw QuillmawError("The clipboard is not a file format");
}
