/*
 * Lends the serial port to another program and takes it back, checking that the same handbox still
 * answers. LendPort has the window's thread show a PortLock dialog and waits for its press; on
 * Reconnect, the calling thread reopens the port and queries the handbox while the dialog stays up
 * under its messages. LendPort does not close the port itself, so the caller must have let it go
 * first. The outcome starts as Reconnected or Cancelled and the checks replace it when something
 * was lost; LockSelection turns it into the text form.
 */
#include "app/PortLock.h"

#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/GuiThread.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTime>

QString LockSelection(LockOutcome outcome) {
  switch (outcome) {
  case LockOutcome::Reconnected:
    return "LOCK";
  case LockOutcome::Cancelled:
    return "LOCKCancel";
  case LockOutcome::LostPort:
    return "LOCKLostPort";
  case LockOutcome::LostScope:
    return "LOCKLostScope";
  case LockOutcome::LostDownload:
    return "LOCKLostDnld";
  case LockOutcome::LostType:
    return "LOCKLostType";
  }
  // Reached only by a value outside the enumerators; it then reads as a plain reconnect.
  return "LOCK";
}

namespace {
// The column is centred: 39 + 113 + 39 = 191. With a pitch of 24 the buttons start at 21, 45 and
// 69, and the last ends at 91 of 112. The device line takes the 18 pixels between 3 and 21.
constexpr int kClientWidth = 191;
constexpr int kClientHeight = 112;
constexpr int kButtonLeft = 39;
constexpr int kButtonWidth = 113;
constexpr int kButtonHeight = 22;
constexpr int kDeviceTop = 3;
constexpr int kMinimiseTop = 21;
constexpr int kButtonPitch = 24; // Minimise, Reconnect and Cancel, one under another
} // namespace

// CustomizeWindowHint with only the title hint asks for a title bar without a close button.
// Without a handler in pressed, Reconnect simply closes the dialog.
PortLock::PortLock(QWidget* owner, int comNumber, const QString& device,
                   std::function<void(Press)> pressed)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_comNumber(comNumber), m_device(device), m_pressedHandler(std::move(pressed)) {
  setWindowTitle("PortLock");
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);
  const std::vector<QPushButton*> column =
      AddButtonLine(this, {"Minimise", "Reconnect", "Cancel"},
                    {QPoint(kButtonLeft, kMinimiseTop), QPoint(0, kButtonPitch),
                     QSize(kButtonWidth, kButtonHeight)});
  m_minimiseButton = column[0];
  m_reconnectButton = column[1];
  m_cancelButton = column[2];
  m_minimiseButton->setObjectName("minimiseButton");
  m_reconnectButton->setObjectName("reconnectButton");
  m_cancelButton->setObjectName("cancelButton");
  m_deviceLabel = new QLabel(this);
  m_deviceLabel->setObjectName("Device");
  m_deviceLabel->setAlignment(Qt::AlignCenter);
  m_deviceLabel->setGeometry(0, kDeviceTop, kClientWidth, kMinimiseTop - kDeviceTop);
  connect(m_minimiseButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { MinimiseAll(); }); });
  connect(m_reconnectButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { TryReconnect(); }); });
  connect(m_cancelButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { CancelReconnect(); }); });
}

void PortLock::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunGuarded([this] { ShowPortFree(); });
}

// QDialog routes a close event here and ignores the event if the dialog is still visible
// afterwards, so doing nothing keeps it open. The buttons' code and LendPort end it through
// accept().
void PortLock::reject() {}

// Esc gives up waiting, as Cancel does; the close box and a close from outside
// (reject) still leave the dialog up.
void PortLock::keyPressEvent(QKeyEvent* event) {
  if (!EscapePresses(event, m_cancelButton)) QDialog::keyPressEvent(event);
}

void PortLock::ShowPortFree() {
  setWindowTitle("COM" + QString::number(m_comNumber) + " is now free");
  // The title is cut in a dialog this narrow; the device another program opens stays in view.
  m_deviceLabel->setText(m_device);
}

void PortLock::MinimiseAll() {
  // Adding the flag to the present state keeps a maximised window maximised when it is restored.
  // This dialog is a visible top-level window too, so it goes down with the rest.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->setWindowState(window->windowState() | Qt::WindowMinimized);
}

// The press is handed on before accept(), because accept() emits finished, which LendPort answers
// with None; Cancel has to be the first answer given.
void PortLock::CancelReconnect() {
  if (m_pressed) return;
  m_pressed = true;
  FlashMessageOver(this, "Autodetect will be run to reset app");
  m_result = LockOutcome::Cancelled;
  if (m_pressedHandler) m_pressedHandler(Press::Cancel);
  accept();
}

// With a handler the dialog stays open after the press, as the reconnect still shows its messages
// over it; LendPort closes it later. m_pressed makes any further press of Reconnect or Cancel do
// nothing meanwhile.
void PortLock::TryReconnect() {
  if (m_pressed) return;
  m_pressed = true;
  m_result = LockOutcome::Reconnected;
  if (m_pressedHandler)
    m_pressedHandler(Press::Reconnect);
  else
    accept();
}

namespace {

// From the worker, over the dialog: a message waits until it is closed.
void MessageOver(const QPointer<PortLock>& dialog, const QString& text) {
  // The 0 carries no meaning; the answer only releases the waiting thread once the message is
  // closed.
  AwaitGuiAnswer<int>([dialog, text](std::function<void(int)> answer) {
    OpenMessageOver(dialog, text, [answer] { answer(0); });
  });
}

void FlashOver(const QPointer<PortLock>& dialog, const QString& text) {
  RunOnGui([&] { FlashMessageOver(dialog, text); });
}

// Takes the port back and checks that the handbox on it is the one lent out.
void Reconnect(ScopePort& port, const LentPort& lent, const QPointer<PortLock>& dialog,
               LockOutcome& result) {
  // A port still held by another program counts as absent here, so it ends as LostPort before any
  // attempt to open it.
  if (!ProbePort(port.ComNumber(), InUsePolicy::CountsAsAbsent)) {
    MessageOver(dialog, "Original Port is Locked\rCant reconnect");
    port.AddStringtoLog("Port is locked, cant reconnect");
    result = LockOutcome::LostPort;
    return;
  }
  try {
    port.SetOpen(true);
  } catch (...) {
    // The port was not reopened after all; the error itself is still reported.
    result = LockOutcome::LostPort;
    throw;
  }
  // Closing the port ended its event log; the log goes on where it stopped.
  port.SetLogging(TraceLogState::On);
  RefreshLog(port);
  FlushPort(port);
  port.AddStringtoLog("Port Reconnected " + QTime::currentTime().toString("HH:mm:ss"));
  CreateTimerPair(port);

  // No handbox was known before the loan, so there is nothing to compare and the result stays
  // Reconnected.
  if (!port.State.ScopeFound) return;

  port.AddStringtoLog("Validate Connected Scope Type is same as before");
  const QString mode = GetScopeMode(port);
  // An empty reply becomes a space, so that silence and a blank mode both count as a lost handbox
  // below.
  const QChar c = mode.isEmpty() ? QChar(' ') : mode[0];
  auto report = [&](const QString& message, const QString& logLine, LockOutcome lockResult) {
    MessageOver(dialog, message);
    port.AddStringtoLog(logLine);
    result = lockResult;
  };
  // The order matters: the two states known from before the loan are tested ahead of the plain
  // 'D'. A handbox lent in download mode that answers 'D' gives Reconnected; the same 'D' from one
  // that was not gives LostDownload.
  if (c == ' ') {
    report("Scope no longer on port", "Scope no longer connected to port", LockOutcome::LostScope);
  } else if (lent.WasInDownloadMode && c == 'D') {
    report("Scope on port is in download mode", "Scope on port is in download mode",
           LockOutcome::Reconnected);
  } else if (lent.WasParked && c == 'I') {
    report("Scope on port is Still Parked", "Scope on port is Still Parked",
           LockOutcome::Reconnected);
  } else if (c == 'D') {
    report("Scope on port has changed to dnld mode", "Scope on port has changed to Download mode",
           LockOutcome::LostDownload);
  } else {
    QByteArray date;
    QByteArray product;
    // The date is read first but joined last: SavedIdentity must hold the product followed by the
    // date, with nothing between, or the same handbox would count as changed.
    GetTerminatedSerialResult(port, ":GVD#", "#", date, Ms(port.Timings().QueryReply));
    GetTerminatedSerialResult(port, ":GVP#", "#", product, Ms(port.Timings().QueryReply));
    if (QString::fromLatin1(product + date) != lent.SavedIdentity) {
      report("Scope on port has changed", "Scope on port has changed", LockOutcome::LostType);
    } else {
      FlashOver(dialog, "Reconnected OK");
      port.AddStringtoLog("Scope on port revalidated OK");
    }
  }
}

} // namespace

LockOutcome LendPort(ScopePort& port, const LentPort& lent) {
  const int n = port.ComNumber();
  // Written on the window's thread before the press is answered, read here after it.
  auto shown = std::make_shared<QPointer<PortLock>>();
  const PortLock::Press press = AwaitGuiAnswer<PortLock::Press>(
      [n, shown, device = lent.Device](std::function<void(PortLock::Press)> answer) {
        // The dialog is made and opened on the window's thread, and open() returns at once; the
        // answer arrives later from a button or from one of the two connections below.
        auto* dialog = new PortLock(MainForm(), n, device, answer);
        *shown = dialog;
        // Ended from outside (a signal's close, the window gone): no press.
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [answer] { answer(PortLock::Press::None); });
        QObject::connect(dialog, &QObject::destroyed, [answer] { answer(PortLock::Press::None); });
        dialog->open();
      });
  const QPointer<PortLock> dialog = *shown;

  LockOutcome result =
      press == PortLock::Press::Cancel ? LockOutcome::Cancelled : LockOutcome::Reconnected;
  // Kept as text because the exception is gone once its catch block ends, while the dialog must be
  // closed before the error is shown.
  QString failure;
  if (press == PortLock::Press::Cancel) {
    port.AddStringtoLog("Port reaquire Cancelled, Default to Autodetect");
  } else if (press == PortLock::Press::Reconnect) {
    try {
      Reconnect(port, lent, dialog, result);
    } catch (...) {
      failure = CurrentErrorMessage();
    }
  }
  // However the reconnect ends, the dialog closes, before its error is told.
  RunOnGui([&] {
    // The pointer is empty when the dialog was already destroyed, for instance along with its
    // owner window.
    if (!dialog) return;
    dialog->accept();
    delete dialog.data();
  });
  // Posted with its own copy of the text, so LendPort can return its result without waiting for
  // the error box.
  if (!failure.isEmpty()) PostTo(QCoreApplication::instance(), [failure] { ReportError(failure); });
  return result;
}
