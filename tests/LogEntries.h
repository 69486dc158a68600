#pragma once
// The communication log read back by the tests, each entry on one line again.
#include <QString>
#include <QStringList>

// Where an entry's data starts; a wrapped entry goes on in lines that start
// with this many blanks.
constexpr int kLogDataColumn = 44;

// Log lines put back together from their wrapped continuations.
inline QStringList LogEntries(const QStringList& lines) {
  const QString indent(kLogDataColumn, ' ');
  QStringList entries;
  for (const QString& line : lines) {
    if (line.startsWith(indent) && !entries.isEmpty())
      entries.last() += line.mid(kLogDataColumn);
    else
      entries << line;
  }
  return entries;
}

// The data of the program's own entries (type "User"), whole.
inline QStringList UserTexts(const QStringList& lines) {
  constexpr int kTypeColumn = 10, kTypeWidth = 8;
  QStringList texts;
  for (const QString& entry : LogEntries(lines))
    if (entry.mid(kTypeColumn, kTypeWidth).trimmed() == "User") texts << entry.mid(kLogDataColumn);
  return texts;
}
