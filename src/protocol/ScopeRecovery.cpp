#include "protocol/ScopeRecovery.h"

#include "protocol/Models.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/COMPorts.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

namespace {
constexpr int kDrainSteps = 6;
// A line that never stops sending (noise, a wrong rate) must not hold the
// recovery forever: after this many rounds the rest is left to FlushPort.
constexpr int kMaxDrainRounds = 20;

void InvokeAutoDetect(ScopePort& port) {
  port.Events().SearchWanted(port);
}

void DrainLine(ScopePort& port) {
  for (int round = 0; round < kMaxDrainRounds; ++round) {
    while (port.BytesReady())
      port.ReadByte();
    int step = 0;
    while (!port.BytesReady() && step < kDrainSteps) {
      port.Pause(port.Timings().RecoveryDrainStep);
      port.DeliverReady();
      ++step;
    }
    if (!port.BytesReady()) return;
  }
}

bool RecoverableModel(int model) {
  return IsAutostar497Family(model) || IsAutostarIIFamily(model);
}

} // namespace

// A recovery runs when the wait of the transaction that timed out is over, but
// before that transaction returns. A handbox that answers ACK but not the
// commands of identification would time out again inside the recovery; that
// inner time-out is left to its transaction, which then returns empty, instead
// of starting a recovery of its own without end.
void RecoverScope(ScopePort& port) {
  if (port.Recovery.Depth > 0) return;
  UnderWay recovering(port.Recovery.Depth);
  ++port.Recovery.Runs;

  PromptMessage("Timeout from scope, refer log for details");
  port.WriteString("#");
  port.Pause(port.Timings().RecoverySyncPause);
  DrainLine(port);
  FlushPort(port);

  port.WriteString(kAckBytes);
  port.Pause(port.Timings().RecoveryProbeReply);
  port.DeliverReady();
  QByteArray answer = TrimControls(port.ReplyBuffer);
  port.ReplyBuffer.clear();

  if (answer.isEmpty()) {
    port.State.ScopeFound = false;
    ResetScopeVer(port.State.Scope);
    port.AddStringtoLog("No response from scope ");
    PromptFlash("Scope no longer responding, trying to reacquire");
    port.AwaitingReply = false;
    InvokeAutoDetect(port);
    return;
  }

  bool answersDownload = answer.at(0) == 'D';
  if (!port.State.InDownloadMode && answersDownload) {
    port.State.InDownloadMode = true;
    port.AwaitingReply = false;
    PromptMessage("Scope reacquired but it is now in download mode?");
    InvokeAutoDetect(port);
  } else if (port.State.InDownloadMode && !answersDownload) {
    port.AwaitingReply = false;
    port.State.InDownloadMode = false;
    PromptMessage("Scope was in download mode but cannot now be found?");
    InvokeAutoDetect(port);
  } else if (port.Recovery.Identifications > 0) {
    // The identification under way asks its lost query again; a second one
    // nested here would only lose replies of its own.
    port.AwaitingReply = false;
    port.AddStringtoLog(" Scope still there. Chk command syntax ");
  } else {
    port.AwaitingReply = false;
    int model = port.State.Scope.ScopeModel;
    try {
      ValidateMount(port);
    } catch (const std::exception&) {
      // What identification could not read shows as a changed model below.
    }
    if (RecoverableModel(model) && port.State.Scope.ScopeModel != model) {
      const QString changed = "Scope reacquired but it has changed type???????";
      PromptFlash(changed);
      port.AddStringtoLog(changed);
      InvokeAutoDetect(port);
    } else {
      port.AddStringtoLog(" Scope still there. Chk command syntax ");
    }
  }
  FlushPort(port);
}

bool CanClosePort(ScopePort& port) {
  if (port.State.Scope.ScopeModel == kModelNone) return true;
  port.ReplyBuffer.clear();
  port.WriteString(kAckBytes);
  port.Pause(port.Timings().CloseProbeReply);
  port.DeliverReady();
  if (!port.ReplyBuffer.isEmpty()) {
    port.ReplyBuffer.clear();
    QByteArray answer = GetRaw(port, kAckBytes, 1, false, Ms(port.Timings().CloseModeReply));
    if (answer == "D" &&
        PromptChoice("Scope is still in download mode", "Abort close", "Close anyway", 1) != 2)
      return false;
  }
  if (port.State.ScopeFound && port.State.PortBaud != 9600) {
    const QString raised =
        "Scope is currently set to " + QString::number(port.State.PortBaud) + " baud";
    // Only the Autostar II takes a baud command; the others are set back on the handbox.
    if (!IsAutostarIIFamily(port.State.Scope.ScopeModel))
      return PromptChoice(raised + "\rSet it back to 9600 baud in the handbox's own menu",
                          "Close Anyway", "Abort close", 1) != 2;
    int choice = PromptChoice(raised, "Reset to 9600 and close", "Close Anyway", 1);
    if (choice == 1) return SetScopeBaud(port, 9600);
  }
  return true;
}

void RecoveryEvents::ReplyTimedOut(ScopePort& port) {
  RecoverScope(port);
}

void RecoveryEvents::PortLost(ScopePort& port) {
  HandleLostPort(port);
}

void RecoveryEvents::HandboxLost(ScopePort& port) {
  ResetScopeVer(port.State.Scope);
  port.State.ScopeFound = false;
}
