// The Word writer: an Office Open XML document holding the table.
#include "util/export/ExportFormats.h"
#include "util/export/ZipWriter.h"

#include <functional>

namespace {
// A twip is a twentieth of a point, so each column is 70 pt wide.
constexpr int kCellWidthTwips = 1400;
constexpr int kFontHalfPoints = 16; // 8 pt

// Runs of one paragraph: tabs and line breaks become their own elements.
QString Runs(const QString& text, const QString& runProps) {
  // Everything goes into a single run. Plain characters gather in pending and are flushed before
  // each tab or break, which keeps the order: "a\tb" gives text a, a tab element, text b.
  QString out = "<w:r>" + runProps;
  QString pending;
  auto flush = [&] {
    // Without the preserve attribute, blanks at either end of the text could be lost when the
    // document is read.
    if (!pending.isEmpty()) out += "<w:t xml:space=\"preserve\">" + XmlEscape(pending) + "</w:t>";
    pending.clear();
  };
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\t') {
      flush();
      out += "<w:tab/>";
    } else if (c == '\n' || c == '\r') {
      // A CR and LF pair counts as one break; the LF is skipped here.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
      out += "<w:br/>";
    } else {
      pending += c;
    }
  }
  // Writes the text after the last tab or break.
  flush();
  return out + "</w:r>";
}

QString Paragraph(const QString& text, const QString& runProps) {
  return "<w:p>" + Runs(text, runProps) + "</w:p>";
}

// Builds the main document part as one string: a bold title, the table, then the line with the
// creation time. The grid, the header and the data rows all loop over the same column count, so
// each row has as many cells as the grid has columns.
QByteArray DocumentXml(const ExportTable& table) {
  const int cols = table.ColumnCount();
  const QString font = QString("<w:rFonts w:ascii=\"MS Sans Serif\" w:hAnsi=\"MS Sans Serif\"/>"
                               "<w:sz w:val=\"%1\"/>")
                           .arg(kFontHalfPoints);
  QString x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  x += "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
       "<w:body>";
  x += Paragraph(table.Title, "<w:rPr>" + font + "<w:b/></w:rPr>");
  x += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    x += QString("<w:%1 w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>").arg(side);
  // Fixed layout makes the given widths hold instead of letting the cell contents resize the
  // columns.
  x += "</w:tblBorders><w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid>";
  for (int c = 0; c < cols; ++c)
    x += QString("<w:gridCol w:w=\"%1\"/>").arg(kCellWidthTwips);
  x += "</w:tblGrid>";
  // Appends one table row to x. The caller supplies a function from column to text, so header and
  // data rows share the same cell markup and differ only in fill, font properties and the header
  // mark.
  auto row = [&](const std::function<QString(int)>& cell, const char* fill, bool header) {
    x += "<w:tr>";
    // Marks the row to be repeated at the top of each page the table runs onto.
    if (header) x += "<w:trPr><w:tblHeader/></w:trPr>";
    for (int c = 0; c < cols; ++c) {
      x += QString("<w:tc><w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/>"
                   "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"%2\"/></w:tcPr>")
               .arg(kCellWidthTwips)
               .arg(fill);
      x += QString("<w:p><w:pPr><w:jc w:val=\"%1\"/></w:pPr>").arg(AlignWord(table.Align(c)));
      const QString props = header ? "<w:rPr>" + font + "<w:b/><w:color w:val=\"FFFFFF\"/></w:rPr>"
                                   : "<w:rPr>" + font + "</w:rPr>";
      x += Runs(cell(c), props) + "</w:p></w:tc>";
    }
    x += "</w:tr>";
  };
  row([&](int c) { return table.Headers.value(c); }, "996633", true);
  // Rows alternate from the tinted fill: row 0 gets CFFFFF, row 1 white, row 2 CFFFFF again.
  for (int r = 0; r < table.Rows.size(); ++r)
    row([&](int c) { return table.Cell(r, c); }, r % 2 == 1 ? "FFFFFF" : "CFFFFF", false);
  x += "</w:tbl>";
  x += Paragraph(CreatedLine(table.Created), "<w:rPr>" + font + "</w:rPr>");
  x += "</w:body></w:document>\n";
  // The encoding must stay UTF-8 to match the XML declaration above.
  return x.toUtf8();
}
} // namespace

// Packs the three parts of the document into a zip. The content types name the kind of each part,
// and the relationships point a reader to the main one. The path word/document.xml appears in both
// and as the entry's own name, so all three must change together.
QByteArray ExportDocx(const ExportTable& table) {
  ZipWriter zip;
  zip.AddFile("[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              "</Types>\n");
  zip.AddFile("_rels/.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
              "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
              "</Relationships>\n");
  zip.AddFile("word/document.xml", DocumentXml(table));
  return zip.Finish();
}
