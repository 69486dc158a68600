#pragma once
// The port lock and reconnect dialog of "Temp Free".
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class TScopePort;

class TPortLock : public QDialog {
  Q_OBJECT
public:
  explicit TPortLock(QWidget* owner);
  QPushButton* SBMinimise;
  QPushButton* SBReconnect;
  QPushButton* SBCancel;
  QLabel* LDevice; // the device behind the port
  TScopePort* Port = nullptr;
  QString LockResult = "LOCK";
  QString SavedIdentity;
  bool WasInDownloadMode = false;
  bool WasParked = false;

  void FormShow();
  void SBMinimiseClick();
  void SBReconnectClick();
  void SBCancelClick();

protected:
  void showEvent(QShowEvent* event) override;
  // Only Reconnect and Cancel (or Esc, which presses it) end the dialog; a close
  // request is ignored.
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;
};
