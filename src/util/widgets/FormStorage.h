#pragma once
// Window placement storage in an INI settings file: position, size and show
// state of one window, in a section of its own.
#include <QString>
#include <Qt>

class QWidget;

class TFormStorage {
public:
  explicit TFormStorage(QWidget* form, const QString& section);
  QString IniFileName;
  QString Section;

  // Applies the stored placement to the (not yet shown) window. Returns the
  // stored show state to show it with: Qt::WindowMaximized or Qt::WindowNoState.
  Qt::WindowStates RestoreFormPlacement();
  void SaveFormPlacement();

private:
  QWidget* FForm;
};
