#include "widgets/FormStorage.h"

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
// The frame the desktop will put around the window, known only once shown: the
// owner's, which the same desktop framed, stands in until then.
QMargins FrameEstimate(const QWidget* form) {
  const QWidget* owner = form->parentWidget() ? form->parentWidget()->window() : nullptr;
  if (!owner || !owner->isVisible()) return {};
  const QRect outer = owner->frameGeometry();
  const QRect inner = owner->geometry();
  return QMargins(std::max(0, inner.left() - outer.left()), std::max(0, inner.top() - outer.top()),
                  std::max(0, outer.right() - inner.right()),
                  std::max(0, outer.bottom() - inner.bottom()));
}
} // namespace

QRect FitPlacement(const QRect& stored, const QRect& avail, const QMargins& frame,
                   bool keepPosition) {
  const int frameW = frame.left() + frame.right();
  const int frameH = frame.top() + frame.bottom();
  const QSize client(std::clamp(stored.width(), 1, std::max(1, avail.width() - frameW)),
                     std::clamp(stored.height(), 1, std::max(1, avail.height() - frameH)));
  if (!keepPosition) return QRect(stored.topLeft(), client);
  const int outerW = client.width() + frameW;
  const int outerH = client.height() + frameH;
  const int left = std::clamp(stored.left(), avail.left(),
                              std::max(avail.left(), avail.left() + avail.width() - outerW));
  const int top = std::clamp(stored.top(), avail.top(),
                             std::max(avail.top(), avail.top() + avail.height() - outerH));
  return QRect(QPoint(left, top), client);
}

FormStorage::FormStorage(QWidget* form, const QString& section)
    : m_section(section), m_form(form) {}

Qt::WindowStates FormStorage::RestoreFormPlacement() {
  if (IniFileName.isEmpty() || !m_form) return Qt::WindowNoState;
  const QByteArray ini = ReadSettingsFile(IniFileName).value_or(QByteArray());
  QRect rect;
  if (ParseRect(IniValue(ini, m_section, "NormPos"), rect)) {
    // A window larger than the screen cannot be painted and, being modal, would
    // block the program; one from a screen that is gone would open out of reach
    // and keeps only its size.
    QScreen* shown = ScreenShowing(rect);
    QScreen* screen = shown ? shown : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect fitted =
          FitPlacement(rect, screen->availableGeometry(), FrameEstimate(m_form), shown != nullptr);
      m_form->resize(fitted.size());
      if (shown) m_form->move(fitted.topLeft());
    }
  }
  // A minimised modal window would block the program out of sight, so it comes
  // back in its normal state.
  return IniValue(ini, m_section, "ShowCmd").toInt() == kShowMaximized ? Qt::WindowMaximized
                                                                       : Qt::WindowNoState;
}

void FormStorage::SaveFormPlacement() {
  if (IniFileName.isEmpty() || !m_form) return;
  const Qt::WindowStates state = m_form->windowState();
  const int show = state & Qt::WindowMinimized   ? kShowMinimized
                   : state & Qt::WindowMaximized ? kShowMaximized
                                                 : kShowNormal;
  QRect normal = m_form->normalGeometry();
  if (!normal.isValid() || show == kShowNormal) normal = QRect(m_form->pos(), m_form->size());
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
  *ini = WithIniValue(*ini, m_section, "ShowCmd", QString::number(show));
  *ini = WithIniValue(*ini, m_section, "NormPos", normPos);
  WriteSettingsFile(IniFileName, *ini);
}
