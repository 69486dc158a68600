/*
 * Formats and prints what a run reports: JSON events on stdout, remarks on stderr, and the
 * progress and summary lines as strings. Both printing functions flush, so a reader on a pipe gets
 * each line at once.
 */
#include "cli/CliReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

void PrintJson(const QString& event, QJsonObject fields) {
  // fields is a copy, so the caller keeps its object. A key "event" left in it would appear twice
  // in the line.
  fields.remove("event");
  // QJsonObject sorts its keys; "event" goes in front so that a line reads well.
  const QByteArray name =
      QJsonDocument(QJsonArray{event}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  const QByteArray rest = QJsonDocument(fields).toJson(QJsonDocument::Compact);
  QByteArray line = "{\"event\":" + name;
  // The object's own opening brace is dropped, so {"a":1} continues the line as ,"a":1}.
  line += fields.isEmpty() ? QByteArray("}") : "," + rest.mid(1);
  line += '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fflush(stdout);
}

void PrintRemark(const QString& text) {
  QString s = text;
  // CRLF has to be replaced first, or each would end up as two line breaks.
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  std::fprintf(stderr, "%s\n", s.toLocal8Bit().constData());
  std::fflush(stderr);
}

double SecondsLeft(const ProgressReport& p) {
  if (p.Rate <= 0 || p.Total <= 0 || p.Done > p.Total) return -1;
  return double(p.Total - p.Done) / p.Rate;
}

QString DurationText(double seconds) {
  // NaN is not less than 0, so it needs the isfinite test.
  if (seconds < 0 || !std::isfinite(seconds)) return "-:--:--";
  // Rounding before the split lets seconds carry over: 59.6 becomes 60 and prints as 0:01:00.
  const qint64 s = qint64(std::llround(seconds));
  return QString("%1:%2:%3")
      .arg(s / 3600)
      .arg((s / 60) % 60, 2, 10, QChar('0'))
      .arg(s % 60, 2, 10, QChar('0'));
}

QString ProgressText(const ProgressReport& p, bool showLeft) {
  const double percent = p.Total > 0 ? 100.0 * double(p.Done) / double(p.Total) : 0.0;
  const QString rate = p.Rate > 0 ? QString::number(qint64(std::llround(p.Rate))) : "-";
  QString text = QString("page %1  %2%  %3/%4 bytes  %5 B/s")
                     .arg(p.Page.isEmpty() ? "--" : p.Page)
                     .arg(percent, 0, 'f', 1)
                     .arg(p.Done)
                     .arg(p.Total)
                     .arg(rate);
  if (showLeft) text += "  " + DurationText(SecondsLeft(p)) + " left";
  return text;
}

QString SummaryText(const QString& file, qint64 bytes, const QString& sha256, double seconds,
                    double rate) {
  return QString("Complete: %1  %2 bytes  SHA-256 %3  %4  %5 B/s")
      .arg(file)
      .arg(bytes)
      .arg(sha256, DurationText(seconds))
      .arg(rate > 0 ? QString::number(qint64(std::llround(rate))) : QString("-"));
}

QString PageOfLabel(const QString& label) {
  if (label == "Doing LowRam") return "low";
  // The page must end the label, and only upper-case hex digits count.
  static const QRegularExpression page("PG:([0-9A-F]+)$");
  const auto m = page.match(label);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString AddressText(qint64 address) {
  // 32768 gives "008000"; six is a minimum width, so longer addresses are not cut.
  return QString("%1").arg(address, 6, 16, QChar('0')).toUpper();
}
