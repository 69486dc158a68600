// The document writers of the list-view exporter, without any dialog.
#include "ExportTestSupport.h"
#include "util/export/ExportFormats.h"
#include "util/export/ZipWriter.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {
QString Text(const QByteArray& bytes) {
  return QString::fromUtf8(bytes);
}

// The cell under test always lands in the second column of the first data row. That is why the
// expected texts start with "1," in CSV or sit at Y2;X2 in SYLK, where the header is row 1. Aligns
// stays empty, and the writers are then expected to align left.
ExportTable OneCell(const QString& cell) {
  ExportTable t;
  t.Title = "T";
  t.Created = QDateTime(QDate(2024, 1, 2), QTime(3, 4));
  t.Headers = QStringList{"No", "Desc"};
  t.Rows = QVector<QStringList>{{"1", cell}};
  return t;
}

// Expected is only a fragment, so it should carry enough of its surroundings, such as the
// delimiter or line end, to show where the cell starts or stops.
struct EscapeCase {
  ExportFormat Format;
  const char* Cell;
  const char* Expected; // must appear in the output, UTF-8
};

// The texts of every table cell of a WordprocessingML body, row by row.
QVector<QStringList> DocxCells(const QByteArray& xml, QString* error) {
  // Walks the XML as a stream and matches local names, so the namespace prefix does not matter.
  // Tabs and breaks are elements of their own in WordprocessingML and are turned back into \t and
  // \n, which lets the result be compared directly with the table that was exported.
  QVector<QStringList> rows;
  QXmlStreamReader r(xml);
  QString cell;
  bool inCell = false;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      if (r.name() == u"tr") rows.append(QStringList());
      if (r.name() == u"tc") {
        inCell = true;
        cell.clear();
      }
      // Text counts only inside a cell, which keeps the title and other paragraphs out.
      // readElementText moves on to the closing tag of the text element, so the loop goes on after
      // it.
      if (inCell && r.name() == u"t") cell += r.readElementText();
      if (inCell && r.name() == u"tab") cell += '\t';
      if (inCell && r.name() == u"br") cell += '\n';
    } else if (r.isEndElement() && r.name() == u"tc") {
      inCell = false;
      // Relies on a row having been opened before any cell ends; a cell outside a row would find
      // the list empty.
      rows.last() << cell;
    }
  }
  // The error is set only on failure, and the rows are then just those read so far. Callers must
  // check it before they trust the rows.
  if (r.hasError()) *error = r.errorString();
  return rows;
}
} // namespace

TEST(ExportWriters, EachFormatEscapesCellsByItsOwnRules) {
  // RTF writes each UTF-16 unit as a signed 16-bit number followed by a ? for old readers. The
  // clef U+1D11E is the pair D834 DD1E, and 0xD834 = 55348 gives 55348 - 65536 = -10188. In CSV
  // and tab text the apostrophe against formulas goes in first and quoting follows, so "\r=1" ends
  // up with the apostrophe inside the quotes. A tab forces quotes in tab text but not in CSV.
  const EscapeCase cases[] = {
      {ExportFormat::Html, "<b>\"x\";y</b>",
       "<td align=\"left\">&lt;b&gt;&quot;x&quot;;y&lt;/b&gt;</td>"},
      {ExportFormat::Html, "a & 'b'", "a &amp; &#39;b&#39;"},
      {ExportFormat::Html, "https://example.org/?a=1&b=2",
       "<a href=\"https://example.org/?a=1&amp;b=2\">https://example.org/?a=1&amp;b=2</a>"},
      {ExportFormat::Html, "javascript:alert(1)", ">javascript:alert(1)</td>"},
      {ExportFormat::Text, "<b>\"x\";y</b>", "1   <b>\"x\";y</b>\n"},
      {ExportFormat::Text, "two\nlines\there", "1   two lines here\n"},
      {ExportFormat::RichText, "<b>\"x\";y</b>", "\\cf1 <b>\"x\";y</b>\\cell"},
      {ExportFormat::RichText, "back\\slash {brace}", "\\cf1 back\\\\slash \\{brace\\}\\cell"},
      {ExportFormat::RichText, "Größe 𝄞", "Gr\\u246?\\u223?e \\u-10188?\\u-8930?\\cell"},
      {ExportFormat::RichText, "a\tb\r\nc", "a\\tab b\\line c\\cell"},
      {ExportFormat::Csv, "<b>\"x\";y</b>", "1,\"<b>\"\"x\"\";y</b>\"\r\n"},
      {ExportFormat::Csv, "a,b", "1,\"a,b\"\r\n"},
      {ExportFormat::Csv, "   DTRDSR", "1,\"   DTRDSR\"\r\n"},
      {ExportFormat::Csv, "two\nlines", "1,\"two\nlines\"\r\n"},
      {ExportFormat::Csv, "plain text", "1,plain text\r\n"},
      {ExportFormat::TabText, "<b>\"x\";y</b>", "1\t\"<b>\"\"x\"\";y</b>\"\n"},
      {ExportFormat::TabText, "a\tb", "1\t\"a\tb\"\n"},
      {ExportFormat::TabText, "a,b;c", "1\ta,b;c\n"},
      {ExportFormat::Dif, "<b>\"x\";y</b>",
       "BOT\r\n1,0\r\n\"1\"\r\n1,0\r\n\"<b>\"\"x\"\";y</b>\"\r\n"},
      {ExportFormat::Dif, "two\r\nlines", "1,0\r\n\"two lines\"\r\n"},
      {ExportFormat::Sylk, "<b>\"x\";y</b>", "C;Y2;X2;K\"<b>\"x\";;y</b>\"\r\n"},
      {ExportFormat::Sylk, ";a;;b", "C;Y2;X2;K\";;a;;;;b\"\r\n"},
      {ExportFormat::Sylk, "two\nlines", "C;Y2;X2;K\"two lines\"\r\n"},
      // A lone CR is a line break of its own.
      {ExportFormat::RichText, "left\rright", "left\\line right\\cell"},
      {ExportFormat::RichText, "a\r\n\rb", "a\\line \\line b\\cell"},
      // What a spreadsheet would evaluate opens as text; plain numbers stay numbers.
      {ExportFormat::Csv, "=1+1", "1,'=1+1\r\n"},
      {ExportFormat::Csv, "=HYPERLINK(\"http://x\",\"y\")",
       "1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\r\n"},
      {ExportFormat::Csv, "+1+1", "1,'+1+1\r\n"},
      {ExportFormat::Csv, "-1+1", "1,'-1+1\r\n"},
      {ExportFormat::Csv, "@SUM(A1)", "1,'@SUM(A1)\r\n"},
      {ExportFormat::Csv, "\t=1", "1,'\t=1\r\n"},
      {ExportFormat::Csv, "\r=1", "1,\"'\r=1\"\r\n"},
      // A rule of dashes alone, as the report draws between its parts, is no formula.
      {ExportFormat::Csv, "-", "1,-\r\n"},
      {ExportFormat::Csv, "----------", "1,----------\r\n"},
      {ExportFormat::TabText, "----------", "1\t----------\n"},
      {ExportFormat::Csv, "--1", "1,'--1\r\n"},
      {ExportFormat::Csv, "-5", "1,-5\r\n"},
      {ExportFormat::Csv, "+3.25", "1,+3.25\r\n"},
      {ExportFormat::Csv, "-.5E-3", "1,-.5E-3\r\n"},
      {ExportFormat::Csv, "a=b", "1,a=b\r\n"},
      {ExportFormat::TabText, "=1+1", "1\t'=1+1\n"},
      {ExportFormat::TabText, "@x", "1\t'@x\n"},
      {ExportFormat::TabText, "\t=1", "1\t\"'\t=1\"\n"},
      {ExportFormat::TabText, "-12", "1\t-12\n"},
  };
  // The cell text is decoded as UTF-8 and the output is read back as UTF-8, so a Windows-1252 file
  // can be compared here only while its text is plain ASCII.
  for (const EscapeCase& c : cases) {
    const QString out = Text(ExportDocument(c.Format, OneCell(QString::fromUtf8(c.Cell))));
    EXPECT_TRUE(out.contains(QString::fromUtf8(c.Expected)))
        << ExportFormatName(c.Format).toStdString() << " of [" << c.Cell << "] lacks ["
        << c.Expected << "] in:\n"
        << out.toStdString();
  }
}

// Tab, CR and LF are the only characters below 0x20 that XML 1.0 allows. Half a surrogate pair,
// U+FFFE and U+FFFF are not allowed either, and each becomes one U+FFFD, so the length stays the
// same. A complete pair, like the clef, must pass untouched.
TEST(ExportWriters, XmlEscapeReplacesWhatXmlCannotCarry) {
  const struct {
    QString In, Out;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {QString("bell") + QChar(7) + QChar(0x1B) + "[0m",
       QString("bell") + QChar(0xFFFD) + QChar(0xFFFD) + "[0m"},
      {"tab\tCR\rLF\n", "tab\tCR\rLF\n"},
      {QString(QChar(0xD800)) + "x" + QChar(0xDC00), QString(QChar(0xFFFD)) + "x" + QChar(0xFFFD)},
      {QString(QChar(0xFFFE)) + QChar(0xFFFF), QString(QChar(0xFFFD)) + QChar(0xFFFD)},
      {QString::fromUtf8("Größe 𝄞"), QString::fromUtf8("Größe 𝄞")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XmlEscape(c.In), c.Out) << c.In.toStdString();
}

// Device names come from USB descriptors, which a hostile adapter writes.
TEST(ExportWriters, ControlCharactersNeverReachAFile) {
  const QString cell = QString("a") + QChar(1) + "b" + QChar(0x1B) + "[31m" + QChar(0x7) + "c";
  const QString shown =
      QString("a") + QChar(0xFFFD) + "b" + QChar(0xFFFD) + "[31m" + QChar(0xFFFD) + "c";
  // The title carries the same characters, so a writer that filters its cells but not its title
  // fails the byte scan below.
  ExportTable t = OneCell(cell);
  t.Title = cell;
  const struct {
    ExportFormat Format;
    QString Expected;
  } cases[] = {
      {ExportFormat::Html, shown},
      {ExportFormat::Text, shown},
      // The Windows-1252 files replace them by a character the code page carries.
      {ExportFormat::Csv, "1,a?b?[31m?c\r\n"},
      {ExportFormat::TabText, "1\t" + shown + "\n"},
      {ExportFormat::Dif, "\"a?b?[31m?c\"\r\n"},
      {ExportFormat::Sylk, "K\"" + shown + "\"\r\n"},
      {ExportFormat::RichText, "a\\u-3?b\\u-3?[31m\\u-3?c\\cell"},
  };
  for (const auto& c : cases) {
    const QByteArray out = ExportDocument(c.Format, t);
    const std::string name = ExportFormatName(c.Format).toStdString();
    EXPECT_TRUE(Text(out).contains(c.Expected)) << name << ":\n" << out.toStdString();
    // Scans the raw bytes, not the decoded text, and so also covers whatever the writer adds
    // around the cells. Only tab, CR and LF may remain below 0x20.
    for (char b : out)
      EXPECT_FALSE(uchar(b) < 0x20 && b != '\t' && b != '\r' && b != '\n')
          << name << " holds the raw byte " << int(b);
  }
}

// Opened without import options, both Excel and LibreOffice read a CSV or DIF as
// Windows-1252; only what that code page cannot hold goes out as UTF-8.
TEST(ExportWriters, CsvAndDifAreWindows1252UnlessTheTextNeedsMore) {
  const QByteArray bom("\xEF\xBB\xBF");
  // The literals are split after \xDF because a hex escape takes in every hex digit that follows,
  // and the e of the word would become part of the number.
  const struct {
    QString Cell;
    QByteArray Bytes; // the cell as it appears in both files
    bool Unicode;
  } cases[] = {
      {"plain", "plain", false},
      {QString::fromUtf8("Größe µ € “quoted” Ÿ"),
       "Gr\xF6\xDF"
       "e \xB5 \x80 \x93quoted\x94 \x9F",
       false},
      {QString::fromUtf8("温度 𝄞"), QString::fromUtf8("温度 𝄞").toUtf8(), true},
      // 0x81 has no character in the code page; a C1 control is not Windows-1252 either.
      {QString("x") + QChar(0x81), QByteArray("x\xC2\x81"), true},
      // A control character is replaced within the code page, not by switching the file.
      {QString::fromUtf8("Größe µ €") + QChar(1),
       "Gr\xF6\xDF"
       "e \xB5 \x80?",
       false},
  };
  for (const auto& c : cases) {
    const ExportTable t = OneCell(c.Cell);
    // Both files must choose the same encoding for the same text, but only the CSV can announce
    // UTF-8 with a mark. The DIF then holds the same UTF-8 bytes without one.
    const QByteArray csv = ExportCsv(t), dif = ExportDif(t);
    EXPECT_EQ(csv.startsWith(bom), c.Unicode) << c.Cell.toStdString();
    EXPECT_TRUE(csv.contains("1," + c.Bytes + "\r\n")) << csv.toStdString();
    // LibreOffice refuses a DIF that starts with a byte-order mark.
    EXPECT_TRUE(dif.startsWith("TABLE\r\n")) << dif.toStdString();
    EXPECT_TRUE(dif.contains("\"" + c.Bytes + "\"\r\n")) << dif.toStdString();
  }
  // Tab-separated text opens in editors too, and stays UTF-8 with its mark.
  EXPECT_TRUE(ExportTabText(OneCell("plain")).startsWith(bom));
}

TEST(ExportWriters, HtmlHasTheTableLookWithAlternatingRows) {
  const QString html = Text(ExportHtml(SampleTable()));
  EXPECT_TRUE(html.contains("<title>COM Port Details</title>"));
  EXPECT_TRUE(html.contains("font-family: Arial,Helvetica"));
  EXPECT_TRUE(html.contains("background-color: rgb(207,255,255)"));
  EXPECT_TRUE(html.contains("th { background-color: rgb(153,102,51); color: #FFFFFF; "
                            "font-weight: bold; }"));
  // Alignment comes from the table's Aligns, where only the first column is right-aligned, and
  // header texts are escaped just like cells.
  EXPECT_TRUE(html.contains("<th align=\"right\">No</th><th align=\"left\">&gt;Desc</th>"));
  // The time comes first, then day/month/year: 9 March 2024.
  EXPECT_TRUE(html.contains("Created: 14:05 09/03/2024"));
  // Data rows 1, 3, 5, 7 keep the table colour; 2, 4, 6 are white.
  QStringList rowStarts;
  // Keeps only the tag up to its first >, so the letters "alt" in a cell's text cannot be taken
  // for the row's class.
  for (const QString& line : html.split('\n'))
    if (line.startsWith("<tr")) rowStarts << line.section('>', 0, 0);
  // One header row and seven data rows; index 0 is the header, so the loop starts at 1 and the
  // index equals the data row's number.
  ASSERT_EQ(rowStarts.size(), 8);
  for (int i = 1; i < 8; ++i)
    EXPECT_EQ(rowStarts[i].contains("alt"), i % 2 == 0) << "data row " << i;
}

TEST(ExportWriters, TextAlignsColumnsToTheirWidestCell) {
  ExportTable t = SampleTable();
  // Row 5 is left out because its 18 characters in the second column would widen it. With four
  // rows the widest cell there is the 12-character tricky one, and the 17 zeros of row 4 set the
  // width of the COM3 column.
  t.Rows.resize(4);
  const QStringList lines = Text(ExportText(t)).split('\n');
  ASSERT_GE(lines.size(), 8);
  EXPECT_EQ(lines[0], "COM Port Details");
  // Columns are separated by two spaces and the dashes below are as long as the column is wide, so
  // both lines show the computed widths.
  EXPECT_EQ(lines[2].toStdString(), "No  >Desc         COM3               COM10");
  EXPECT_EQ(lines[3].toStdString(), "--  ------------  -----------------  -------------");
  EXPECT_EQ(lines[5].toStdString(), " 2  <b>\"x\";y</b>  a,b                Größe µ 温度 𝄞");
  // The indent of the label survives, while the blank last cell leaves no spaces at the end of the
  // line.
  EXPECT_EQ(lines[6].toStdString(), " 3     DTRDSR     Y");
  EXPECT_EQ(lines[9], "Created: 14:05 09/03/2024");
}

// Checks the look through fragments of the RTF source, which needs the writer to put each row's
// definition on a line of its own, starting with \trowd.
TEST(ExportWriters, RichTextHasTheTableLook) {
  const QString rtf = Text(ExportRtf(SampleTable()));
  EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi"));
  EXPECT_TRUE(rtf.contains("\\margt101\\margb101\\margl461\\margr562"));
  EXPECT_TRUE(rtf.contains("{\\f0\\fswiss MS Sans Serif;}"));
  EXPECT_TRUE(rtf.contains("\\red207\\green255\\blue255;"));
  EXPECT_TRUE(rtf.contains("\\clcbpat4\\cellx5600\n"));
  // Row backgrounds: header, then table colour and white in turn.
  QStringList backgrounds;
  // Takes the first digit after the first \clcbpat, which is the colour index of the row's first
  // cell.
  for (const QString& line : rtf.split('\n'))
    if (line.startsWith("\\trowd")) backgrounds << line.section("\\clcbpat", 1, 1).left(1);
  EXPECT_EQ(backgrounds, QStringList({"4", "3", "2", "3", "2", "3", "2", "3"}));
  EXPECT_EQ(rtf.count("\\row\n"), 8);
  QString bare = rtf;
  // Escaped backslashes must go first. In an escaped backslash followed by a group's brace,
  // removing \{ first would take the second backslash together with a real brace and upset the
  // count.
  bare.remove("\\\\").remove("\\{").remove("\\}");
  EXPECT_EQ(bare.count('{'), bare.count('}')) << "unbalanced groups";
}

TEST(ExportWriters, DocxIsAValidPackageWhoseTableHoldsEveryCellExactly) {
  ExportTable t = SampleTable();
  // Adds what the sample table lacks: a control character, a tab and a line break inside cells.
  t.Rows.append({"8", QString("bell") + QChar(7), "tab\there", "two\nlines"});
  const QByteArray docx = ExportDocx(t);
  const auto parts = ReadZip(docx);
  // QMap returns its keys sorted, so this checks which parts exist, not their order in the
  // archive. ReadZip drops entries it cannot read, so a damaged part shows up here as missing.
  ASSERT_EQ(parts.keys(), QStringList({"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
  for (const auto& e : parts) {
    // Method 0 means stored: the parts are packed without compression. Their checksums are
    // compared with zlib's, independently of the exporter's own Crc32.
    EXPECT_EQ(e.Method, 0);
    EXPECT_EQ(e.Crc, ZlibCrc(e.Data));
  }
  EXPECT_TRUE(parts["_rels/.rels"].Data.contains("Target=\"word/document.xml\""));
  EXPECT_TRUE(parts["[Content_Types].xml"].Data.contains("wordprocessingml.document.main+xml"));

  QString error;
  const QVector<QStringList> rows = DocxCells(parts["word/document.xml"].Data, &error);
  // Must come before the row checks, since after a parse error the rows are incomplete.
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_EQ(rows.size(), t.Rows.size() + 1);
  EXPECT_EQ(rows[0], t.Headers);
  // Stops before the added row, whose control character comes back changed and which is therefore
  // compared on its own below.
  for (int r = 0; r < t.Rows.size() - 1; ++r)
    EXPECT_EQ(rows[r + 1], t.Rows[r]) << "row " << r;
  // A control character XML cannot carry leaves a visible replacement.
  EXPECT_EQ(rows.last(),
            QStringList({"8", QString("bell") + QChar(0xFFFD), "tab\there", "two\nlines"}));
}

TEST(ExportWriters, XlsxIsAWorkbookWithTheSpreadsheetLook) {
  const QByteArray xlsx = ExportXlsx(SampleTable());
  const auto parts = ReadZip(xlsx);
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                           "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"})
    ASSERT_TRUE(parts.contains(name)) << name;
  // The parts may be deflated here, so only the checksum of the unpacked data is checked, not the
  // method.
  for (const auto& e : parts)
    EXPECT_EQ(e.Crc, ZlibCrc(e.Data));

  const QString sheet = Text(parts["xl/worksheets/sheet1.xml"].Data);
  EXPECT_TRUE(sheet.contains("<pageMargins left=\"0.3\" right=\"0.3\" top=\"0.3\" bottom=\"0.3\""))
      << sheet.toStdString();
  EXPECT_TRUE(sheet.contains("<oddFooter>&amp;P</oddFooter>"));
  // One col element covers all four columns of the sample, so they share a single width.
  EXPECT_TRUE(sheet.contains("<col min=\"1\" max=\"4\" width=\"20.7109375\""));
  // The sample holds =1+1. It must be kept as a shared string, as checked below, and not as a
  // formula element that a spreadsheet would evaluate.
  EXPECT_FALSE(sheet.contains("<f>")) << "a cell became a formula";
  const QString strings = Text(parts["xl/sharedStrings.xml"].Data);
  // Quotes stay as they are in these strings, unlike in XmlEscape; inside element text XML does
  // not require them to be escaped.
  EXPECT_TRUE(strings.contains("&lt;b&gt;\"x\";y&lt;/b&gt;"));
  EXPECT_TRUE(strings.contains(QString::fromUtf8("Größe µ 温度 𝄞")));
  EXPECT_TRUE(strings.contains("<t>=1+1</t>"));
  const QString styles = Text(parts["xl/styles.xml"].Data);
  EXPECT_TRUE(styles.contains("<b/>"));
  EXPECT_TRUE(styles.contains("<left style=\"thin\">"));
  EXPECT_TRUE(styles.contains("<name val=\"MS Sans Serif\"/>"));
}

TEST(ExportWriters, XlsxPartsAreValidXmlWhateverTheTextHolds) {
  const QString hostile = QString("Ports & <COM3> ") + QChar(1) + QChar(0x1B);
  ExportTable t = OneCell(hostile);
  // The title goes into the document properties and the cell into the shared strings, so the same
  // awkward text has to pass through both parts.
  t.Title = hostile;
  const auto parts = ReadZip(ExportXlsx(t));
  ASSERT_TRUE(parts.contains("docProps/core.xml"));
  for (const char* name : {"docProps/core.xml", "xl/sharedStrings.xml"}) {
    QXmlStreamReader r(parts[name].Data);
    QString title;
    while (!r.atEnd()) {
      r.readNext();
      // Compares the name with its prefix, so only dc:title matches. The shared strings have no
      // such element; for them the parse itself is the test.
      if (r.isStartElement() && r.qualifiedName() == u"dc:title") title = r.readElementText();
    }
    ASSERT_FALSE(r.hasError()) << name << ": " << r.errorString().toStdString() << " in\n"
                               << parts[name].Data.toStdString();
    // Wrapped in QByteArray to compare the characters; two plain char pointers would be compared
    // by address.
    if (QByteArray(name) == "docProps/core.xml") {
      EXPECT_EQ(title, QString("Ports & <COM3> ") + QChar(0xFFFD) + QChar(0xFFFD));
    }
  }
}

// The workbook holds what the other formats hold: controls replaced, not cut at a
// NUL nor escaped, and a cell longer than Excel takes is cut rather than failing.
TEST(ExportWriters, XlsxCellsAreFilteredAndCutLikeTheOtherFormats) {
  // A QString can hold a NUL in the middle, so the text after it must survive. The 40000 letters
  // are cut to kXlsxCellMax in total, with the last three places taken by the dots.
  const struct {
    QString Cell, Stored;
  } cases[] = {
      {QString("before") + QChar(0) + "after", QString("before") + QChar(0xFFFD) + "after"},
      {QString("a") + QChar(1) + "b", QString("a") + QChar(0xFFFD) + "b"},
      {QString(40000, 'x'), QString(kXlsxCellMax - 3, 'x') + "..."},
  };
  for (const auto& c : cases) {
    const auto parts = ReadZip(ExportXlsx(OneCell(c.Cell)));
    ASSERT_TRUE(parts.contains("xl/sharedStrings.xml"));
    QXmlStreamReader r(parts["xl/sharedStrings.xml"].Data);
    QStringList strings;
    while (!r.atEnd()) {
      r.readNext();
      if (r.isStartElement() && r.qualifiedName() == u"t") strings << r.readElementText();
    }
    ASSERT_FALSE(r.hasError()) << r.errorString().toStdString();
    // Looks for a whole list entry, not a part of one, so a cell cut at the wrong length or left
    // uncut fails.
    EXPECT_TRUE(strings.contains(c.Stored))
        << c.Cell.left(40).toStdString() << " -> " << strings.join("|").left(200).toStdString();
  }
}

// 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9, and empty input gives 0.
// The 70000 bytes of 0xA5 add a long run with the high bit set, compared with zlib.
TEST(ExportWriters, ZipCrcMatchesTheStandardCheckValues) {
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  const QByteArray big(70000, '\xA5');
  EXPECT_EQ(Crc32(big), ZlibCrc(big));
}

TEST(ExportWriters, SpreadsheetFormatsPadShortRowsAndStartWithTheHeader) {
  // The row has two cells under three headers. CSV, clipboard and DIF must fill the gap with an
  // empty field, or the columns would shift; SYLK addresses each cell by position and simply
  // leaves it out.
  ExportTable t;
  t.Headers = QStringList{"No", "Desc", "COM1"};
  t.Rows = QVector<QStringList>{{"1", "Port ID"}};
  EXPECT_EQ(Text(ExportCsv(t)), QString::fromUtf8("\xEF\xBB\xBFNo,Desc,COM1\r\n1,Port ID,\r\n"));
  EXPECT_EQ(ExportClipboardText(t), "No\tDesc\tCOM1\n1\tPort ID\t\n");
  const QString dif = Text(ExportDif(t));
  // VECTORS counts the columns, 3, taken from the headers, and TUPLES the rows, 2, which includes
  // the header row.
  EXPECT_TRUE(dif.contains("VECTORS\r\n0,3\r\n")) << dif.toStdString();
  EXPECT_TRUE(dif.contains("TUPLES\r\n0,2\r\n"));
  EXPECT_TRUE(dif.endsWith("1,0\r\n\"Port ID\"\r\n1,0\r\n\"\"\r\n-1,0\r\nEOD\r\n"));
  // Compared as a whole, so it also shows that no record is written for the missing cell at Y2;X3.
  EXPECT_EQ(Text(ExportSylk(t)),
            "ID;PQuillmaw;N;E\r\nC;Y1;X1;K\"No\"\r\nC;Y1;X2;K\"Desc\"\r\n"
            "C;Y1;X3;K\"COM1\"\r\nC;Y2;X1;K\"1\"\r\nC;Y2;X2;K\"Port ID\"\r\nE\r\n");
}

TEST(ExportWriters, FormatListNamesAndFileTypes) {
  QStringList names, exts, types;
  // The three lists are filled in one pass, so position n in each belongs to the same format. A
  // format added or moved needs the same change in all three expectations.
  for (ExportFormat f : ExportFormats()) {
    names << ExportFormatName(f);
    exts << ExportExtension(f);
    types << ExportFileTypeName(f);
  }
  EXPECT_EQ(names, QStringList({"HTML", "Microsoft Word", "Microsoft Excel", "Text", "Rich Text",
                                "Comma-Separated Text", "Tab-Separated Text",
                                "Data Interchange Format", "SYLK Format", "Clipboard"}));
  // Two formats share .txt, so an extension alone does not identify a format. The clipboard writes
  // no file and therefore has neither an extension nor a file type.
  EXPECT_EQ(exts, QStringList({".html", ".docx", ".xlsx", ".txt", ".rtf", ".csv", ".txt", ".dif",
                               ".slk", ""}));
  EXPECT_EQ(types, QStringList({"HTML Documents", "Word Documents", "Excel Files", "Text Files",
                                "Rich Text Format", "CSV (Comma delimited)", "Text (Tab delimited)",
                                "Data Interchange Format", "SYLK Files", ""}));
}
