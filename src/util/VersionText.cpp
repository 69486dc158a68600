#include "util/VersionText.h"

#include "platform/Guard.h"
#include "util/Prompter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace {

const char* const kVersionFailed = "GetVersionInfo Failed";
const char* const kVersionUnknown = "Ver Unknown";
const char* const kVersionSep = "  Ver: ";
const char* const kCreatedSep = "   Created ";

// The fixed four-part file version, used when the version string is empty.
constexpr int kFixedFileVersion[4] = {2, 6, 0, 0};

// A time format with its unquoted time-zone fields ("t") removed.
QString WithoutTimeZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) continue;
    out += c;
  }
  return out.simplified();
}

} // namespace

QString FileVersionText(const QString& fileVersion) {
  if (!fileVersion.isEmpty()) return fileVersion;
  return QString::asprintf("%d.%d.%d.%d", kFixedFileVersion[0], kFixedFileVersion[1],
                           kFixedFileVersion[2], kFixedFileVersion[3]);
}

QString GetVersionInfoFor(const QString& programPath, const QString& fileVersion) {
  QString result = kVersionUnknown;
  try {
    const QFileInfo info(programPath);
    if (programPath.isEmpty() || !info.exists()) throw EHarvix("program file not found");
    const QDateTime stamp = info.lastModified();
    if (!stamp.isValid()) throw EHarvix("program file has no time stamp");
    // The long time format without a time-zone field, like a desktop's long time.
    const QLocale locale;
    const QString timeFormat = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    result = info.fileName() + kVersionSep + FileVersionText(fileVersion) + kCreatedSep +
             locale.toString(stamp.date(), QLocale::ShortFormat) + " " +
             locale.toString(stamp.time(), timeFormat);
  } catch (...) {
    // The user sees the fixed text; the cause goes to the terminal.
    qWarning("%s", qPrintable(CurrentErrorMessage()));
    PromptPlain(kVersionFailed);
    return kVersionUnknown;
  }
  return result;
}

QString GetVersionInfo() {
  return GetVersionInfoFor(QCoreApplication::applicationFilePath(),
                           QStringLiteral(QUILLMAW_FILE_VERSION));
}
