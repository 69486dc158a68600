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
const char* const kStampFormat = "dd/MM/yyyy HH:mm:ss";

// The fixed four-part file version, used when the version string is empty.
constexpr int kFixedFileVersion[4] = {2, 6, 0, 0};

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
    if (programPath.isEmpty() || !info.exists()) throw QuillmawError("program file not found");
    const QDateTime stamp = info.lastModified();
    if (!stamp.isValid()) throw QuillmawError("program file has no time stamp");
    // The program's own day/month/year convention, whatever the user's locale.
    result = info.fileName() + kVersionSep + FileVersionText(fileVersion) + kCreatedSep +
             QLocale::c().toString(stamp, QString::fromLatin1(kStampFormat));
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
