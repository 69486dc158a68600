#include "util/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString AppFolder;
QString IniFileName;

QString ChooseAppFolder(const QString& programPath) {
  QString dir = QFileInfo(programPath).absolutePath();
  QFileInfo info(dir);
  if (info.isDir() && info.isWritable()) return QDir::cleanPath(dir);
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QString own = QDir::cleanPath(data + "/Quillmaw");
  QDir().mkpath(own);
  return own;
}
