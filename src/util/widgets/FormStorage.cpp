#include "util/widgets/FormStorage.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>

// Keys of the section:
//   ShowCmd    1 normal, 2 minimised, 3 maximised
//   NormPos    "left,top,right,bottom" of the window's normal (not maximised)
//              geometry: the frame's corner and the client area's size, right and
//              bottom exclusive, as move() and resize() take them back
namespace {
constexpr int kShowNormal = 1;
constexpr int kShowMinimized = 2;
constexpr int kShowMaximized = 3;

bool ParseRect(const QString& text, QRect& rect) {
  const QStringList parts = text.split(',');
  if (parts.size() != 4) return false;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  rect = QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
  return rect.width() > 0 && rect.height() > 0;
}

bool OnSomeScreen(const QRect& rect) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().intersects(rect)) return true;
  return false;
}
} // namespace

TFormStorage::TFormStorage(QWidget* form, const QString& section) : Section(section), FForm(form) {}

Qt::WindowStates TFormStorage::RestoreFormPlacement() {
  if (IniFileName.isEmpty() || !FForm) return Qt::WindowNoState;
  QSettings ini(IniFileName, QSettings::IniFormat);
  ini.beginGroup(Section);
  QRect rect;
  if (ParseRect(ini.value("NormPos").toString(), rect)) {
    // A placement from a screen that is gone would open the window out of reach.
    FForm->resize(rect.size());
    if (OnSomeScreen(rect)) FForm->move(rect.topLeft());
  }
  // A minimised modal window would block the program out of sight, so it comes
  // back in its normal state.
  return ini.value("ShowCmd").toInt() == kShowMaximized ? Qt::WindowMaximized : Qt::WindowNoState;
}

void TFormStorage::SaveFormPlacement() {
  if (IniFileName.isEmpty() || !FForm) return;
  QSettings ini(IniFileName, QSettings::IniFormat);
  ini.beginGroup(Section);
  const Qt::WindowStates state = FForm->windowState();
  const int show = state & Qt::WindowMinimized   ? kShowMinimized
                   : state & Qt::WindowMaximized ? kShowMaximized
                                                 : kShowNormal;
  QRect normal = FForm->normalGeometry();
  if (!normal.isValid() || show == kShowNormal) normal = QRect(FForm->pos(), FForm->size());
  const QPoint corner = normal.topLeft();
  ini.setValue("ShowCmd", show);
  ini.setValue("NormPos", QString("%1,%2,%3,%4")
                              .arg(corner.x())
                              .arg(corner.y())
                              .arg(corner.x() + normal.width())
                              .arg(corner.y() + normal.height()));
  ini.endGroup();
  ini.sync();
}
