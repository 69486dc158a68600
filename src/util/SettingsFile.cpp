#include "util/SettingsFile.h"

#include "platform/RegularFile.h"
#include "util/Prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <cerrno>

namespace {
constexpr qint64 kSettingsMaxBytes = 1 << 20;
const char* const kNotRead = "The report window's placement is not read from it.";
const char* const kNotSaved = "The report window's placement is not saved.";

// A problem with the settings file is told once per process, however many windows meet it.
bool g_ProblemReported = false;

// Once in a run: the report window opens and closes many times, the cause stays.
void ReportProblem(const QString& reason, const char* consequence) {
  if (g_ProblemReported) return;
  g_ProblemReported = true;
  PromptMessage(reason + QLatin1Char('\r') + QLatin1String(consequence));
}

QString LineText(const QByteArray& raw) {
  return QString::fromUtf8(raw.endsWith('\r') ? raw.chopped(1) : raw);
}

// The name of a "[name]" line; null for any other line.
QString SectionName(const QString& line) {
  const QString t = line.trimmed();
  if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
    return QString();
  return t.mid(1, t.size() - 2).trimmed();
}

// The key of a "key=value" line and its raw value; a null key for any other line.
QString KeyOf(const QString& line, QString* value = nullptr) {
  const QString t = line.trimmed();
  if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) return QString();
  const qsizetype eq = t.indexOf(QLatin1Char('='));
  if (eq <= 0) return QString();
  if (value) *value = t.mid(eq + 1).trimmed();
  return t.left(eq).trimmed();
}

// QSettings quotes a text with commas, else it reads it back as a list.
QString Unquoted(const QString& raw) {
  if (raw.size() < 2 || !raw.startsWith(QLatin1Char('"')) || !raw.endsWith(QLatin1Char('"')))
    return raw;
  QString out;
  for (qsizetype i = 1; i < raw.size() - 1; ++i) {
    if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size() - 1) ++i;
    out += raw[i];
  }
  return out;
}

QString Quoted(const QString& value) {
  static const QRegularExpression needsQuotes(QStringLiteral("[,;\"\\\\]|^\\s|\\s$"));
  if (!value.contains(needsQuotes)) return value;
  QString escaped = value;
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QList<QByteArray> SplitLines(const QByteArray& text) {
  QList<QByteArray> lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
} // namespace

QString IniValue(const QByteArray& text, const QString& section, const QString& key) {
  bool inSection = false;
  for (const QByteArray& raw : SplitLines(text)) {
    const QString line = LineText(raw);
    const QString name = SectionName(line);
    if (!name.isNull()) {
      inSection = name == section;
      continue;
    }
    QString value;
    if (inSection && KeyOf(line, &value) == key) return Unquoted(value);
  }
  return QString();
}

QByteArray WithIniValue(const QByteArray& text, const QString& section, const QString& key,
                        const QString& value) {
  QList<QByteArray> lines = SplitLines(text);
  const QByteArray entry = (key + QLatin1Char('=') + Quoted(value)).toUtf8();
  bool inSection = false;
  qsizetype insertAt = -1; // after the last line of the section's first appearance
  bool firstAppearance = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = LineText(lines[i]);
    const QString name = SectionName(line);
    if (!name.isNull()) {
      inSection = name == section;
      firstAppearance = inSection && insertAt < 0;
      if (firstAppearance) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (KeyOf(line) == key) {
      lines[i] = lines[i].endsWith('\r') ? entry + '\r' : entry;
      return lines.join('\n') + '\n';
    }
    if (firstAppearance && !line.trimmed().isEmpty()) insertAt = i + 1;
  }
  if (insertAt >= 0) {
    lines.insert(insertAt, entry);
  } else {
    if (!lines.isEmpty() && !LineText(lines.last()).trimmed().isEmpty()) lines << QByteArray();
    lines << (QLatin1Char('[') + section + QLatin1Char(']')).toUtf8() << entry;
  }
  return lines.join('\n') + '\n';
}

std::optional<QByteArray> ReadSettingsFile(const QString& path) {
  const QString refused = CheckWritableTarget(path);
  if (!refused.isEmpty()) {
    ReportProblem(refused, kNotRead);
    return std::nullopt;
  }
  // A link to a regular file is not followed; the next save puts a file of our
  // own in its place and leaves its target alone.
  if (QFileInfo(path).isSymLink()) return QByteArray();
  QString error;
  const std::optional<QByteArray> text = ReadRegularFile(path, kSettingsMaxBytes, &error);
  if (text) return text;
  if (error.isEmpty()) return QByteArray(); // absent
  ReportProblem(error, kNotRead);
  return std::nullopt;
}

bool WriteSettingsFile(const QString& path, const QByteArray& text) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    const int err = errno;
    ReportProblem(
        QStringLiteral("Could not create the folder %1: %2").arg(folder, SystemErrorText(err)),
        kNotSaved);
    return false;
  }
  QString error;
  if (WriteFileAtomically(path, text, &error)) return true;
  ReportProblem(error, kNotSaved);
  return false;
}

void ForgetSettingsProblem() {
  g_ProblemReported = false;
}
