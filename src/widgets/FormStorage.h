#pragma once
// Window placement storage in an INI settings file: position, size and show
// state of one window, in a section of its own.
#include <QMargins>
#include <QRect>
#include <QString>
#include <Qt>

class QWidget;

// A stored placement fitted to the screen's free area: stored and the result
// hold the frame's corner and the client size, as move() and resize() take
// them; frame is the window frame around the client area, which must fit too.
// Without keepPosition (a placement off every screen) only the size is fitted.
QRect FitPlacement(const QRect& stored, const QRect& avail, const QMargins& frame,
                   bool keepPosition);

class FormStorage {
public:
  explicit FormStorage(QWidget* form, const QString& section);
  QString IniFileName;

  // Applies the stored placement to the (not yet shown) window. Returns the
  // stored show state to show it with: Qt::WindowMaximized or Qt::WindowNoState.
  Qt::WindowStates RestoreFormPlacement();
  void SaveFormPlacement();

private:
  QString m_section;
  QWidget* m_form;
};
