#include "util/widgets/FormStorage.h"

#include "util/SettingsFile.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <climits>

// Keys of the section:
//   ShowCmd    1 normal, 2 minimised, 3 maximised
//   NormPos    "left,top,right,bottom" of the window's normal (not maximised)
//              geometry: the frame's corner and the client area's size, right and
//              bottom exclusive, as move() and resize() take them back
namespace {
constexpr int kShowNormal = 1;
constexpr int kShowMinimized = 2;
constexpr int kShowMaximized = 3;

// Any four integers parse without overflow; a rectangle that is empty or
// inside out is no placement.
bool ParseRect(const QString& text, QRect& rect) {
  const QStringList parts = text.split(',');
  if (parts.size() != 4) return false;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  const qint64 width = qint64(v[2]) - v[0];
  const qint64 height = qint64(v[3]) - v[1];
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) return false;
  // right and bottom are ints, so the inclusive corner (right - 1) fits as well.
  rect = QRect(v[0], v[1], int(width), int(height));
  return true;
}

// The screen that shows most of the rectangle, or none when it is off every screen.
QScreen* ScreenShowing(const QRect& rect) {
  QScreen* best = nullptr;
  qint64 bestArea = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->availableGeometry().intersected(rect);
    const qint64 area = qint64(common.width()) * common.height();
    if (!common.isEmpty() && area > bestArea) {
      best = s;
      bestArea = area;
    }
  }
  return best;
}
} // namespace

TFormStorage::TFormStorage(QWidget* form, const QString& section) : Section(section), FForm(form) {}

Qt::WindowStates TFormStorage::RestoreFormPlacement() {
  if (IniFileName.isEmpty() || !FForm) return Qt::WindowNoState;
  const QByteArray ini = ReadSettingsFile(IniFileName).value_or(QByteArray());
  QRect rect;
  if (ParseRect(IniValue(ini, Section, "NormPos"), rect)) {
    // A window larger than the screen cannot be painted and, being modal, would
    // block the program; one from a screen that is gone would open out of reach
    // and keeps only its size.
    QScreen* shown = ScreenShowing(rect);
    QScreen* screen = shown ? shown : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect avail = screen->availableGeometry();
      const QSize size = rect.size().boundedTo(avail.size());
      FForm->resize(size);
      if (shown)
        FForm->move(
            std::clamp(rect.left(), avail.left(), avail.left() + avail.width() - size.width()),
            std::clamp(rect.top(), avail.top(), avail.top() + avail.height() - size.height()));
    }
  }
  // A minimised modal window would block the program out of sight, so it comes
  // back in its normal state.
  return IniValue(ini, Section, "ShowCmd").toInt() == kShowMaximized ? Qt::WindowMaximized
                                                                     : Qt::WindowNoState;
}

void TFormStorage::SaveFormPlacement() {
  if (IniFileName.isEmpty() || !FForm) return;
  const Qt::WindowStates state = FForm->windowState();
  const int show = state & Qt::WindowMinimized   ? kShowMinimized
                   : state & Qt::WindowMaximized ? kShowMaximized
                                                 : kShowNormal;
  QRect normal = FForm->normalGeometry();
  if (!normal.isValid() || show == kShowNormal) normal = QRect(FForm->pos(), FForm->size());
  const QPoint corner = normal.topLeft();
  const QString normPos = QString("%1,%2,%3,%4")
                              .arg(corner.x())
                              .arg(corner.y())
                              .arg(corner.x() + normal.width())
                              .arg(corner.y() + normal.height());
  // Whatever else the file holds stays as it was; a file we may not read is
  // not replaced, or that would be lost.
  std::optional<QByteArray> ini = ReadSettingsFile(IniFileName);
  if (!ini) return;
  *ini = WithIniValue(*ini, Section, "ShowCmd", QString::number(show));
  *ini = WithIniValue(*ini, Section, "NormPos", normPos);
  WriteSettingsFile(IniFileName, *ini);
}
