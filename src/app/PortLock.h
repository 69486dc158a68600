#pragma once
// The port lock and reconnect dialog of "Temp Free", and the reconnect.
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class TScopePort;

class TPortLock : public QDialog {
  Q_OBJECT
public:
  enum class TPress { None, Reconnect, Cancel };

  explicit TPortLock(QWidget* owner);
  QPushButton* SBMinimise;
  QPushButton* SBReconnect;
  QPushButton* SBCancel;
  QLabel* LDevice;   // the device behind the port
  int ComNumber = 0; // the port lent out
  QString LockResult = "LOCK";
  // Told of the first press of Reconnect or Cancel (Esc presses it). Cancel
  // closes the dialog; after Reconnect it stays up while the port is taken back.
  std::function<void(TPress)> Pressed;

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

private:
  bool FPressed = false;
};

// What the handbox was when its port was lent out.
struct TLentPort {
  QString SavedIdentity;
  bool WasInDownloadMode = false;
  bool WasParked = false;
};

// On the worker: shows the dialog, waits for its press and on Reconnect takes
// the port back, checking the handbox, while the dialog stays up. Returns the
// lock result ("LOCK", "LOCKCancel", "LOCKLost...").
QString LendPort(TScopePort& port, const TLentPort& lent);
