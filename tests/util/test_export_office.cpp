// Real office software reads every exported file back with the same cells in
// the same order. Needs LibreOffice; skips without it.
#include "ExportTestSupport.h"
#include "util/export/ExportFormats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <climits>
#include <iostream>
#include <memory>

namespace {
constexpr int kOfficeTimeoutMs = 180000;
const char kCsvOut[] = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true";
const char kTextOut[] = "txt:Text (encoded):UTF8";

QVector<QStringList> Expected(const ExportTable& t) {
  QVector<QStringList> rows{t.Headers};
  for (int r = 0; r < t.Rows.size(); ++r) {
    QStringList row;
    for (int c = 0; c < t.ColumnCount(); ++c)
      row << t.Cell(r, c);
    rows << row;
  }
  return rows;
}

// RFC 4180 reader for what LibreOffice writes.
QVector<QStringList> ParseCsv(const QString& text) {
  QVector<QStringList> rows;
  QStringList row;
  QString field;
  bool quoted = false;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row << field;
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row << field;
      rows << row;
      row.clear();
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.isEmpty() || !row.isEmpty()) rows << (row << field);
  return rows;
}

QString ReadText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  QString s = QString::fromUtf8(f.readAll());
  if (s.startsWith(QChar(0xFEFF))) s.remove(0, 1);
  return s;
}

// Compares what came back; describes the first difference, empty when equal.
QString Differ(const QVector<QStringList>& want, const QVector<QStringList>& got) {
  if (want.size() != got.size())
    return QString("%1 rows instead of %2").arg(got.size()).arg(want.size());
  for (int r = 0; r < want.size(); ++r)
    for (int c = 0; c < want[r].size(); ++c)
      if (got[r].value(c) != want[r][c])
        return QString("row %1 column %2: [%3] instead of [%4]")
            .arg(r)
            .arg(c)
            .arg(got[r].value(c), want[r][c]);
  return QString();
}

// A Writer table exported as text: one cell a line, after the title.
QVector<QStringList> WriterCells(const QString& text, const QString& title, int rows, int cols) {
  QStringList lines = text.split('\n');
  for (QString& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  const int start = lines.indexOf(title) + 1;
  QVector<QStringList> out;
  for (int r = 0; r < rows; ++r) {
    QStringList row;
    for (int c = 0; c < cols; ++c)
      row << lines.value(start + r * cols + c);
    out << row;
  }
  return out;
}

// The fixed-width text layout, cut at the columns its rule line shows.
QVector<QStringList> TextCells(const QString& text, const ExportTable& t) {
  const QStringList lines = text.split('\n');
  int rule = -1;
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].startsWith("--")) {
      rule = i;
      break;
    }
  QVector<QStringList> out;
  if (rule < 1) return out;
  QVector<int> starts;
  for (int i = 0; i < lines[rule].size(); ++i)
    if (lines[rule][i] == '-' && (i == 0 || lines[rule][i - 1] == ' ')) starts << i;
  starts << INT_MAX;
  auto cut = [&](const QString& line) {
    QStringList row;
    for (int c = 0; c + 1 < starts.size(); ++c) {
      QString cell = line.mid(starts[c], starts[c + 1] == INT_MAX ? -1 : starts[c + 1] - starts[c]);
      while (cell.endsWith(' '))
        cell.chop(1);
      if (t.Align(c) == CellAlign::Right) cell = cell.trimmed();
      row << cell;
    }
    return row;
  };
  out << cut(lines[rule - 1]);
  for (int r = 0; r < t.Rows.size(); ++r)
    out << cut(lines.value(rule + 1 + r));
  return out;
}

QVector<QStringList> Mapped(QVector<QStringList> rows, const std::function<QString(QString)>& f) {
  for (QStringList& r : rows)
    for (QString& c : r)
      c = f(c);
  return rows;
}

// What a spreadsheet shows of a cell it imported with its default options: a
// run of digits as the number it is, and a cell that would have been a formula
// as text with the apostrophe that kept it from being one.
QString AsTyped(QString s) {
  static const QRegularExpression digits("^\\d+$");
  if (digits.match(s).hasMatch()) return QString::number(s.toULongLong());
  bool number = false;
  s.toDouble(&number);
  if (!number && !s.isEmpty() && QString("=+-@\t\r").contains(s.front())) return "'" + s;
  return s;
}

// Cells that a spreadsheet would run, had the export not kept them as text.
void AddFormulaRows(ExportTable& t) {
  t.Rows << QStringList{"8", "=HYPERLINK(\"https://example.org\",\"x\")", "@SUM(1,1)", "+1+1"}
         << QStringList{"9", "-1+1", "-5", "\t=1"};
}

QString SofficeOrEmpty() {
  return QStandardPaths::findExecutable("soffice");
}

constexpr char kNoOffice[] = "LibreOffice is not installed (no soffice on PATH); install "
                             "libreoffice-calc-nogui and libreoffice-writer-nogui to run the "
                             "office round trip";

class OfficeRun {
public:
  OfficeRun(const QString& soffice, const QString& profile)
      : m_soffice(soffice), m_profile(profile) {}
  // Converts the files into outDir; returns LibreOffice's complaint, empty when
  // every converted file is there. Runs under a UTF-8 locale, as on a desktop; a
  // filter that is given no options at all ignores the locale.
  std::string Convert(const QString& to, const QStringList& files, const QString& outDir,
                      const QString& inFilter = QString()) {
    QStringList args{"-env:UserInstallation=" + QUrl::fromLocalFile(m_profile).toString(),
                     "--headless", "--norestore", "--nolockcheck"};
    if (!inFilter.isEmpty()) args << "--infilter=" + inFilter;
    args << "--convert-to" << to << "--outdir" << outDir << files;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(m_soffice, args);
    if (!p.waitForFinished(kOfficeTimeoutMs)) {
      p.kill();
      p.waitForFinished();
      return "soffice timed out";
    }
    const bool ran = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QString ending = p.exitStatus() == QProcess::CrashExit
                               ? QString("crashed")
                               : QString("ended with exit %1").arg(p.exitCode());
    const QString output = QString::fromLocal8Bit(p.readAll());
    // LibreOffice 7.4 aborts while closing an .xlsx, after it has written the
    // converted file: what it wrote decides, and the cells are compared after.
    const QString extension = to.section(':', 0, 0);
    for (const QString& file : files) {
      const QString converted = outDir + "/" + QFileInfo(file).completeBaseName() + "." + extension;
      if (!QFileInfo(converted).isFile())
        return ("soffice wrote no " + QFileInfo(converted).fileName() +
                (ran ? QString() : " and " + ending) + ": " + output)
            .toStdString();
    }
    if (!ran) std::cout << "  soffice " << ending.toStdString() << " after writing every file\n";
    return std::string();
  }

private:
  QString m_soffice, m_profile;
};
} // namespace

// LibreOffice with a profile of its own in a scratch folder, and the sample
// table with its formula rows to send through it.
class ExportOffice : public ::testing::Test {
protected:
  void SetUp() override {
    const QString soffice = SofficeOrEmpty();
    if (soffice.isEmpty()) GTEST_SKIP() << kNoOffice;
    ASSERT_TRUE(Dir.isValid());
    Office = std::make_unique<OfficeRun>(soffice, Dir.filePath("profile"));
    Table = SampleTable();
    AddFormulaRows(Table);
  }
  QTemporaryDir Dir;
  ExportTable Table;
  std::unique_ptr<OfficeRun> Office;
};

TEST_F(ExportOffice, LibreOfficeReadsEveryFileFormatBackCellForCell) {
  // Text that Windows-1252 carries, which is what the CSV and DIF are then written in.
  ExportTable western = Table;
  western.Rows[1][3] = QString::fromUtf8("Größe µ € “quoted” Ÿ");
  const QVector<QStringList> want = Expected(Table), wantWestern = Expected(western);
  const int cols = Table.ColumnCount();

  auto write = [&](const QString& name, ExportFormat f, const ExportTable& table) {
    QFile file(Dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ExportDocument(f, table));
    return file.fileName();
  };
  // Each file has a name of its own, so the converted copies never collide.
  const QString html = write("html.html", ExportFormat::Html, Table);
  const QString docx = write("docx.docx", ExportFormat::Word, Table);
  const QString xlsx = write("xlsx.xlsx", ExportFormat::Excel, Table);
  const QString text = write("text.txt", ExportFormat::Text, Table);
  const QString rtf = write("rtf.rtf", ExportFormat::RichText, Table);
  const QString csv = write("csv.csv", ExportFormat::Csv, western);
  const QString tab = write("tab.txt", ExportFormat::TabText, Table);
  const QString dif = write("dif.dif", ExportFormat::Dif, western);
  const QString slk = write("slk.slk", ExportFormat::Sylk, Table);

  // Every file opens as a user opens it: no import options, so numbers become
  // numbers and formulas would run. Tab-separated text needs its separator.
  const QString calc = Dir.filePath("calc"), writer = Dir.filePath("writer");
  ASSERT_EQ(Office->Convert(kCsvOut, {xlsx, slk, dif, csv}, calc), "");
  ASSERT_EQ(Office->Convert(kCsvOut, {tab}, calc, "Text - txt - csv (StarCalc):9"), "");
  // Without Writer nothing comes of the documents; that is a skip, below.
  const std::string inWriterRun = Office->Convert(kTextOut, {docx, rtf, html, text}, writer);

  // HTML collapses runs of white space by its own rules; the rest must be exact.
  auto collapsed = [](QString s) { return s.simplified(); };
  // The fixed-width layout puts every cell on one line and pads it.
  auto flat = [](QString s) {
    for (QChar& c : s)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    while (s.endsWith(' '))
      s.chop(1);
    return s;
  };
  struct Back {
    const char* Format;
    QVector<QStringList> Got;
    QVector<QStringList> Want;
  };
  const int rows = int(want.size());
  auto calcCells = [&](const char* name) { return ParseCsv(ReadText(calc + "/" + name)); };
  auto writerCells = [&](const char* name) {
    return WriterCells(ReadText(writer + "/" + name), Table.Title, rows, cols);
  };
  auto compare = [](const Back& b) {
    const QString d = Differ(b.Want, b.Got);
    std::cout << "  " << b.Format << ": "
              << (d.isEmpty() ? "same cells, same order" : d.toStdString()) << "\n";
    EXPECT_TRUE(d.isEmpty()) << b.Format << ": " << d.toStdString();
  };
  const Back inCalc[] = {
      {"Microsoft Excel (.xlsx in Calc)", calcCells("xlsx.csv"), want},
      {"SYLK Format (.slk in Calc)", calcCells("slk.csv"), want},
      {"Data Interchange Format (.dif in Calc)", calcCells("dif.csv"), wantWestern},
      {"Comma-Separated Text (.csv in Calc)", calcCells("csv.csv"), Mapped(wantWestern, AsTyped)},
      {"Tab-Separated Text (.txt in Calc)", calcCells("tab.csv"), Mapped(want, AsTyped)},
  };
  for (const Back& b : inCalc)
    compare(b);
  if (!QFile::exists(writer + "/docx.txt"))
    GTEST_SKIP() << "LibreOffice Writer is not installed; install libreoffice-writer-nogui to "
                    "read the documents back too";
  EXPECT_EQ(inWriterRun, "");
  const Back inWriter[] = {
      {"Microsoft Word (.docx in Writer)", writerCells("docx.txt"), want},
      {"Rich Text (.rtf in Writer)", writerCells("rtf.txt"), want},
      {"HTML (.html in Writer, white space collapsed)", Mapped(writerCells("html.txt"), collapsed),
       Mapped(want, collapsed)},
      {"Text (.txt in Writer)", TextCells(ReadText(writer + "/text.txt"), Table),
       Mapped(want, flat)},
  };
  for (const Back& b : inWriter)
    compare(b);
}

// Text beyond Windows-1252 goes out as UTF-8, the CSV with the byte-order mark
// that makes Excel read it so; read as UTF-8, every cell comes back.
TEST_F(ExportOffice, CsvAndDifBeyondWindows1252ComeBackReadAsUtf8) {
  Table.Rows << QStringList{"10", QString("esc") + QChar(0x1B) + "[0m", "", ""};
  const QString csvFile = Dir.filePath("csv.csv"), difFile = Dir.filePath("dif.dif");
  for (const auto& [path, format] :
       {std::pair{csvFile, ExportFormat::Csv}, std::pair{difFile, ExportFormat::Dif}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ExportDocument(format, Table));
  }
  const QString calc = Dir.filePath("calc");
  ASSERT_EQ(Office->Convert(kCsvOut, {csvFile}, calc, "Text - txt - csv (StarCalc):44,34,76"), "");
  ASSERT_EQ(Office->Convert(kCsvOut, {difFile}, calc, "DIF:76"), "");
  // A control character arrives as a "?", which the code page carries.
  QVector<QStringList> want = Expected(Table);
  want.last()[1] = "esc?[0m";
  const QString csv = Differ(Mapped(want, AsTyped), ParseCsv(ReadText(calc + "/csv.csv")));
  const QString dif = Differ(want, ParseCsv(ReadText(calc + "/dif.csv")));
  EXPECT_TRUE(csv.isEmpty()) << "CSV: " << csv.toStdString();
  EXPECT_TRUE(dif.isEmpty()) << "DIF: " << dif.toStdString();
}
