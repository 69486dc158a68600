#pragma once
// The port lock and reconnect dialog of "Temp Free", and the reconnect.
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class ScopePort;

// How a "Temp Free" ended: the handbox back as it was, or what was lost.
enum class LockOutcome { Reconnected, Cancelled, LostPort, LostScope, LostDownload, LostType };
// The selection text of an outcome, as the port choice reports it: "LOCK" for
// Reconnected, "LOCK" and the loss for the others.
QString LockSelection(LockOutcome outcome);

class PortLock : public QDialog {
  Q_OBJECT
public:
  enum class Press { None, Reconnect, Cancel };

  // `pressed` is told of the first press of Reconnect or Cancel (Esc presses it).
  // Cancel closes the dialog; after Reconnect it stays up while the port is taken back.
  // device is the one behind the port, as the port list found it.
  PortLock(QWidget* owner, int comNumber, const QString& device,
           std::function<void(Press)> pressed = {});
  LockOutcome Result() const { return m_result; }

  void ShowPortFree();
  void MinimiseAll();
  void TryReconnect();
  void CancelReconnect();

protected:
  void showEvent(QShowEvent* event) override;
  // Only Reconnect and Cancel (or Esc, which presses it) end the dialog; a close
  // request is ignored.
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QPushButton* m_minimiseButton;
  QPushButton* m_reconnectButton;
  QPushButton* m_cancelButton;
  QLabel* m_deviceLabel;  // the device behind the port
  const int m_comNumber;  // the port lent out
  const QString m_device; // the device behind it
  const std::function<void(Press)> m_pressedHandler;
  LockOutcome m_result = LockOutcome::Reconnected;
  bool m_pressed = false;
};

// What the handbox was when its port was lent out.
struct LentPort {
  QString SavedIdentity;
  bool WasInDownloadMode = false;
  bool WasParked = false;
  QString Device; // the device behind the port, shown to whoever opens it meanwhile
};

// On the worker: shows the dialog, waits for its press and on Reconnect takes
// the port back, checking the handbox, while the dialog stays up. Returns how
// it ended.
LockOutcome LendPort(ScopePort& port, const LentPort& lent);
