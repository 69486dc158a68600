/*
 * Carries out the mode, download-mode and baud commands and keeps the connection state in step
 * with the replies. GetScopeMode sets IsParked and InDownloadMode; EnterDownloadMode swaps the
 * model code for its download code and remembers the old one for ModelOutOfDownload. For a rate
 * change the line is tried first, then the handbox is told at the old rate, and the port follows
 * only after it agrees. SetScopeBaud leaves the connection's recorded rate alone, so NoteScopeBaud
 * has to be called after it.
 */
#include "protocol/ScopeModes.h"

#include "protocol/Models.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

namespace {

const QByteArray kEotBytes(1, kEot);

// Switches the port, then lets the window settle as after every baud change.
void SetPortBaud(ScopePort& port, int baud) {
  port.SetBaud(baud);
  port.DeliverReady();
}

// Tries rate on the port and goes back: a handbox told to switch to a rate the
// line cannot really run at would never be heard again.
bool LineRunsAt(ScopePort& port, int baud) {
  // A rate already known as refused is not tried again. The trial sends nothing to the handbox,
  // and the old rate is set again whether or not the new one holds.
  if (port.RateRefused(baud)) return false;
  const int was = port.Baud();
  port.SetBaud(baud);
  const bool holds = port.BaudHolds();
  port.SetBaud(was);
  return holds;
}

void SayRateRefused(ScopePort& port, int baud) {
  PromptMessage("COM" + QString::number(port.ComNumber()) + " does not really run at " +
                QString::number(baud) + " Baud: its driver sets another rate (see the log)");
}

// The Audiostar may put CR and LF before its prompt; they can arrive in one read
// with the prompt, so the whole window is collected and nothing is cut off.
bool AudiostarPromptSeen(ScopePort& port) {
  QByteArray reply = GetRaw(port, kEotBytes, 0, true, Ms(port.Timings().EntryReply));
  // The first byte that is neither CR nor LF decides: CR, LF, ">" is a prompt, CR, LF, "X" is not,
  // and line ends alone or silence count as no prompt.
  for (char c : reply) {
    if (c == '\r' || c == '\n') continue;
    return c == '>';
  }
  return false;
}
} // namespace

QString ModeText(const QByteArray& reply) {
  // The single space means no mode was told, and GetScopeMode takes it as the cue to read the
  // display.
  if (reply.isEmpty() || reply.at(0) == kAck) return " ";
  switch (reply.at(0)) {
  case 'A':
    return "Alt/AZ";
  case 'L':
    return "Land/Terrestrial";
  case 'P':
    return "Polar";
  case 'G':
    return "GEM 1697-CDC";
  case 'D':
    return "Download Mode";
  case 'B':
    return "B\"Interactive\" 497EP/Audiostar";
  default:
    // The cast keeps a byte above 7F in the range 80 to FF where char is signed.
    return QString(QChar(static_cast<uchar>(reply.at(0))));
  }
}

QString GetScopeMode(ScopePort& port) {
  QString result = ModeText(GetRaw(port, kAckBytes, 1, true, Ms(port.Timings().ModeWindow)));
  port.State.IsParked = false;
  if (result == " ") {
    // A parked handbox ignores ACK but still shows "PARK" on its display.
    port.TimeoutExpected = true;
    // The display text replaces the space, so a handbox that is not parked returns what its
    // display shows.
    result = QString::fromLatin1(GetTerminated(port, ":ED#", Ms(port.Timings().DisplayReply)));
    port.State.IsParked = result.contains("PARK", Qt::CaseInsensitive);
  }
  if (port.State.IsParked)
    result = "Is Parked";
  else if (result.isEmpty())
    result = " ";
  // Set on each call, so a handbox that has left download mode also clears the flag.
  port.State.InDownloadMode = result.startsWith('D');
  return result;
}

int ModelOutOfDownload(const ScopePort& port) {
  const int model = port.State.Scope.ScopeModel;
  const int before = port.State.ModelBeforeDownload;
  // The remembered code counts only while it still leads to the present one: 3 remembered and 12
  // now gives 3, but 3 remembered and 13 now gives 13.
  if (before != 0 && DownloadModelOf(before, ModelsOf(port)) == model) return before;
  return model;
}

bool EnterDownloadMode(ScopePort& port) {
  const int model = port.State.Scope.ScopeModel;
  const ModelRecord& row = ScopeRow(port);
  // A model already at its download code is not remembered, so a second call at 12 keeps the
  // earlier 3.
  if (DownloadModelOf(model, ModelsOf(port)) != model) port.State.ModelBeforeDownload = model;
  bool ok = false;
  if (row.Entry == DownloadEntry::PromptAfterCrLf) {
    ok = AudiostarPromptSeen(port);
  } else if (row.Entry == DownloadEntry::Prompt) {
    ok = GetRaw(port, kEotBytes, 1, false, Ms(port.Timings().EntryReply)) == ">";
  } else if (row.Entry == DownloadEntry::Ack) {
    SendSerialString(port, kEotBytes, Ms(port.Timings().EntryPause));
    ok = GetRaw(port, kAckBytes, 1, false, Ms(port.Timings().EntryReply)) == "D";
  } else {
    // This is AckAfterWait: with the pause below, ACK goes out after twice EntryPause.
    SendSerialString(port, kEotBytes, Ms(port.Timings().EntryPause));
    port.Pause(port.Timings().EntryPause);
    ok = GetRaw(port, kAckBytes, 1, false, Ms(port.Timings().EntryReply)) == "D";
  }
  // The code changes even without the expected answer; InDownloadMode and the result tell whether
  // the entry worked.
  port.State.Scope.ScopeModel = static_cast<uint8_t>(DownloadModelOf(model, ModelsOf(port)));
  port.State.InDownloadMode = ok;
  return ok;
}

void RaiseDownloadBaud(ScopePort& port) {
  // Without a "D" the loader is not listening, and no rate command is sent.
  if (GetRaw(port, kAckBytes, 1, false, Ms(port.Timings().BaudReply)) != "D") return;
  int model = port.State.Scope.ScopeModel;
  QString notice;
  // A loader left at a rate the line cannot run at would stay in download mode.
  auto accepted = [&port](const QByteArray& command, int baud) {
    if (!LineRunsAt(port, baud)) return false;
    port.TimeoutExpected = true;
    return GetRaw(port, command, 1, false, Ms(port.Timings().BaudReply)) == "Y";
  };
  if (DownloadBaudOf(model, ModelsOf(port)) == BaudRaise::GThenF) {
    // 57600 is tried when the line cannot hold 115200 or the loader does not answer "Y" to "G".
    if (accepted("G", 115200)) {
      SetPortBaud(port, 115200);
      notice = "Baud set to 115k";
    } else {
      if (!accepted("F", 57600)) return;
      SetPortBaud(port, 57600);
      notice = "Baud set to 57.6k";
    }
  } else if (DownloadBaudOf(model, ModelsOf(port)) == BaudRaise::F4) {
    if (!accepted("F4", 38400)) return;
    SetPortBaud(port, 38400);
    notice = "Baud set to 38.4k";
  } else {
    return;
  }
  // Only a "D" at the new rate proves that both sides switched; otherwise the port returns to
  // 9600.
  port.TimeoutExpected = true;
  if (GetRaw(port, kAckBytes, 1, false, Ms(port.Timings().BaudReply)) == "D") {
    PromptFlash(notice);
    port.DeliverReady();
  } else {
    SetPortBaud(port, 9600);
  }
}

void OfferFasterBaud(ScopePort& port) {
  if (!IsAutostarIIFamily(port.State.Scope.ScopeModel, ModelsOf(port)) ||
      port.State.PortBaud >= port.State.MaxPortBaud)
    return;
  int answer = PromptChoice("Current baud is set to " + QString::number(port.State.PortBaud) +
                                " ( which is slow )",
                            "Set to " + QString::number(port.State.MaxPortBaud), "Continue", 1);
  if (answer != 1) return;
  // The result can be ignored, because NoteScopeBaud records the rate the port really has, old or
  // new.
  SetScopeBaud(port, port.State.MaxPortBaud);
  NoteScopeBaud(port);
}

bool SetScopeBaud(ScopePort& port, int baud) {
  if (IsAutostarIIFamily(port.State.Scope.ScopeModel, ModelsOf(port))) {
    int index = -1;
    // The position in BaudTable is the number sent, so the table's order must not change: 115200
    // sends ":SB0#" and 9600 sends ":SB6#".
    for (int i = 0; i < static_cast<int>(BaudTable.size()); ++i)
      if (BaudTable[i] == baud) {
        index = i;
        break;
      }
    if (index < 0) {
      PromptMessage("Baud :" + QString::number(baud) + " not valid for scope");
      return false;
    }
    if (!LineRunsAt(port, baud)) {
      SayRateRefused(port, baud);
      return false;
    }
    QByteArray command = ":SB" + QByteArray::number(index) + "#";
    // The "1" is awaited at the old rate, so the port must not switch before it.
    if (GetRaw(port, command, 1, false, Ms(port.Timings().BaudReply)) != "1") return false;
    port.State.HandboxBaudChanged = true;
    port.SetBaud(baud);
    PromptFlash("New Baud Accepted by Scope");
    return true;
  }
  // A connected handbox of another family has no rate command here, so its port rate is left
  // alone. With no handbox found, only the port changes.
  if (port.State.ScopeFound) return false;
  const int was = port.Baud();
  try {
    port.SetBaud(baud);
  } catch (const std::exception&) {
    return false;
  }
  if (!port.BaudHolds()) {
    port.SetBaud(was);
    SayRateRefused(port, baud);
    return false;
  }
  PromptFlash("New Baud Accepted");
  return true;
}

// 0 stands for another family, a reply that is not a number and a failed exchange, as well as for
// a real 0.
int GetUserDataFree(ScopePort& port) {
  if (!IsAutostarIIFamily(port.State.Scope.ScopeModel, ModelsOf(port))) return 0;
  try {
    bool ok = false;
    int value =
        GetTerminated(port, ":uF#", Ms(port.Timings().UserDataReply)).trimmed().toInt(&ok, 10);
    return ok ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {
// The handbox takes 9600 always; an Autostar II also these.
constexpr int kHandboxBaud = 9600;
// 28800 is not listed, though its place in BaudTable counts for the numbers after it.
constexpr int kAutostarIIBauds[] = {1200, 2400, 4800, 14400, 19200, 38400, 57600, 115200};
} // namespace

QList<int> HandboxBauds(int model, const ModelRecordTable& models) {
  QList<int> rates{kHandboxBaud};
  if (IsAutostarIIFamily(model, models))
    for (int rate : kAutostarIIBauds)
      rates << rate;
  return rates;
}

void NoteScopeBaud(ScopePort& port) {
  port.State.PortBaud = port.Baud();
  port.Events().BaudChanged(port);
}
