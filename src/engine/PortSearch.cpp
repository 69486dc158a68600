/*
 * Looks for the COM port and baud rate at which a handbox answers, and falls back to the first
 * port that opened when none does. FindScope clears the old findings, lets AutoDetect choose a
 * port and has CloseOut report it; ManualPortChange tests one given port instead. Both ways go
 * through TestBauds, which needs an open port and returns the rate and the mode letter. The
 * findings are shared through port.State, while a SearchObserver lists the ports, takes them into
 * use and shows progress. PlainSearchObserver does this with prompts, where there is no window.
 */
#include "engine/PortSearch.h"

#include "platform/Guard.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/PortChoices.h"
#include "serial/PortList.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"

#include <QTime>
#include <stdexcept>

namespace {

constexpr int kClearLineBytes = 1000; // more than ever comes back, so the window is waited out
constexpr int kStrayBytes = 4;        // what line noise may bring in a quiet moment
constexpr int kDefaultBaud = 9600;
constexpr int kFirstAllBaud = 115200;

// Mode letters that count as an answer from a handbox. The callers of TestBauds read 'D' as
// download mode and 'I' as parked.
const QString kPresenceLetters = QStringLiteral("GALPDIB");
const QString kRefreshPortsFailed = "Error in RefreshPorts for COM";
const QString kPossibleBaudsFailed = "Failed to get Possible Bauds for COM";

QString ComName(const ScopePort& port) {
  return "COM" + QString::number(port.ComNumber());
}

void Log(ScopePort& port, const QString& text) {
  port.AddStringtoLog(text);
}

// A port taken into use for the first time starts the log afresh. A run that
// lost its port keeps its log instead: only the timers are made anew, as a fresh
// start would, and logging goes on even where the run had paused it.
void StartLogIfNew(ScopePort& port, int previous) {
  // previous is the port number from before the port was taken, so callers must read it first; 0
  // means that none was in use.
  if (previous != 0) return;
  if (!port.State.KeepRunLog) {
    ClearLog(port);
    return;
  }
  if (!port.LogMemo || !port.Open()) return;
  DropTimerPair(port);
  port.SetLogging(TraceLogState::On);
  CreateTimerPair(port);
}

// Takes the port with this number into use. One that cannot be opened (gone,
// taken meanwhile, not a serial device) gives its reason for the log instead,
// so that a search can go on with the other ports.
bool TakePort(ScopePort& port, SearchObserver& observer, int tag, QString& failure) {
  try {
    observer.TakePort(port, tag);
    return true;
  } catch (const PortOpenError& e) {
    // Only a failure to open is turned into a log line; any other exception goes on to the caller.
    failure = "*** Error *** " + e.Message + ", port skipped";
    return false;
  }
}

bool Usable(const PortItem& item) {
  return item.Listed && item.Listed();
}

bool Enabled(const PortItem& item) {
  return item.Enabled && item.Enabled();
}

// A handbox speaks only when asked. A line that goes on sending after its
// answer (a GPS, a terminal left running, a flood of letters) only happened
// to send a mode letter first; taking it for a handbox would cost minutes of
// time-outs and keep the search from the ports after it.
bool LineSendsUnasked(ScopePort& port) {
  const qsizetype since = port.ReplyBuffer.size();
  // Silence is the good result here, so the time-out is announced as expected.
  port.TimeoutExpected = true;
  QByteArray heard;
  GetRawSerialDataString(port, "", kClearLineBytes, heard, false, Ms(port.Timings().UnaskedListen));
  port.TimeoutExpected = false;
  // Bytes already waiting count together with those heard now: 1 waiting and 3 heard make 4 and
  // still pass as noise, while 2 and 3 make 5 and mark the line as sending unasked.
  return since + heard.size() > kStrayBytes;
}

} // namespace

QString TimeStamp() {
  return QTime::currentTime().toString("HH:mm:ss");
}

void LogAndRefresh(ScopePort& port, const QString& text) {
  port.AddStringtoLog(text);
  RefreshLog(port);
}

// Besides closing the port, this drops the half-received reply and what was known of the handbox,
// so that neither is taken for news from the next port.
void CloseManually(ScopePort& port) {
  LogAndRefresh(port, "Manual Closing of Port " + TimeStamp());
  port.SetOpen(false);
  port.AwaitingReply = false;
  port.ReplyBuffer.clear();
  port.State.DetectBusy = false;
  port.State.ScopeFound = false;
  ResetScopeVer(port.State.Scope);
  port.State.InDownloadMode = false;
}

// Works in two stages: it opens the first port it can, so that there is a log to write to, and
// then, if search is set, probes the ports for a handbox. False means that no port could be taken;
// true does not mean that a handbox was found, which State.ScopeFound tells. endedInDefault is
// only ever set to true here, so the caller must start it at false.
bool AutoDetect(ScopePort& port, SearchObserver& observer, QString& selection, bool search,
                bool& endedInDefault) {
  const int previous = port.ComNumber();
  observer.SetTaskText("Build Port List");
  QString portsText;
  observer.BuildPorts(port, portsText);
  RefreshLog(port);
  port.State.PortValid = false;
  port.State.ScopeFound = false;

  int firstTag = 0;
  QString firstCaption;
  QStringList skipped; // logged once a port is open and its log started
  for (const PortItem& item : observer.PortItems()) {
    if (!Usable(item) || !Enabled(item) || !IsComNumber(item.Tag)) continue;
    const int tag = item.Tag;
    const QString caption = item.Caption;
    QString failure;
    if (!TakePort(port, observer, tag, failure)) {
      skipped << failure;
      continue;
    }
    try {
      StartLogIfNew(port, previous);
      // Set only once the port is open and its log has started; a failure before this leaves 0,
      // which stands for no port, and the loop goes on to the next.
      firstTag = tag;
      firstCaption = caption;
      port.State.PortValid = true;
      Log(port, portsText);
      Log(port, "At least 1 valid Free com Port found");
      Log(port, search ? "---AutoDetect Starting--- " + TimeStamp()
                       : "---No AutoDetect--- " + TimeStamp());
      for (const QString& line : skipped)
        Log(port, line);
      observer.SetDetailText("Found Ports");
      break;
    } catch (const std::exception&) {
      observer.Plain("Com selection died");
    }
  }

  if (firstTag == 0) {
    port.State.ScopeFound = false;
    port.State.InDownloadMode = false;
    port.State.IsParked = false;
    observer.Message("No Free Com ports found on this machine\rNo logging will be carried out");
    return false;
  }

  if (search && observer.CheckForScopes()) {
    observer.SetDetailText("Check for free ports");
    // The pass number plus one is the type given to TestBauds. Pass 0 tries the port in use at its
    // present rate, pass 1 the enabled ports at 9600, and pass 2 the same ports at the other
    // rates, so the long sweep starts only after the quick tries have failed.
    for (int pass = 0; pass < 3 && !port.State.ScopeFound && !observer.Cancelled(); ++pass) {
      const int current = port.ComNumber();
      for (const PortItem& item : observer.PortItems()) {
        if (observer.Cancelled()) break;
        if (!Usable(item)) continue;
        const int tag = item.Tag;
        // With port 3 in use, pass 0 skips 1 and 5 and tries 3, whether or not it is enabled.
        // Later passes do not look at current, but ask for an enabled port with a valid number.
        if (pass == 0 ? tag != current : !Enabled(item) || !IsComNumber(tag)) continue;
        selection = item.Caption;
        LogAndRefresh(port, "Try-:" + selection);
        QString failure;
        if (!TakePort(port, observer, tag, failure)) {
          LogAndRefresh(port, failure);
          continue;
        }
        // The timers exist only around each test; CloseOut makes the pair that stays.
        CreateTimerPair(port);
        QChar letter;
        const int baud = TestBauds(port, observer, letter, pass + 1, true);
        DropTimerPair(port);
        if (baud != -1) {
          port.State.ScopeFound = true;
          port.State.InDownloadMode = letter == 'D';
          port.State.IsParked = letter == 'I';
          break;
        }
      }
    }
  }

  // The last port tried may be any of the list, so the first one that opened is taken again and
  // selection is set to match it.
  if (!port.State.ScopeFound) {
    ResetScopeVer(port.State.Scope);
    selection = firstCaption;
    if (observer.CheckForScopes() && search) Log(port, "No Scope found");
    LogAndRefresh(port, "Port Default to-:" + selection);
    observer.TakePort(port, firstTag);
    endedInDefault = true;
  }
  return true;
}

// Tests at 9600 first and sweeps the other rates only if that finds nothing and the user has not
// cancelled. A PortOpenError from TakePort goes to the caller, since there is no other port to go
// on with.
void ManualPortChange(ScopePort& port, SearchObserver& observer, int n) {
  const int previous = port.ComNumber();
  observer.RefreshPorts(port);
  LogAndRefresh(port, "Manual Port Change Starting " + TimeStamp());
  observer.TakePort(port, n);
  StartLogIfNew(port, previous);
  if (observer.CheckForScopes()) {
    CreateTimerPair(port);
    QChar letter;
    int baud = TestBauds(port, observer, letter, 2, true);
    if (baud == -1 && !observer.Cancelled()) baud = TestBauds(port, observer, letter, 3, true);
    DropTimerPair(port);
    port.State.ScopeFound = baud != -1;
    // No check of baud is needed: TestBauds leaves 'D' or 'I' in letter only when it also returns
    // a rate, and blanks the letter of a line that sends unasked.
    port.State.InDownloadMode = letter == 'D';
    port.State.IsParked = letter == 'I';
  } else {
    port.State.ScopeFound = false;
    port.State.InDownloadMode = false;
    port.State.IsParked = false;
  }
}

void CloseOut(ScopePort& port, SearchObserver& observer, const QString& selection,
              bool endedInDefault) {
  if (port.Open()) CreateTimerPair(port);
  if (port.State.ScopeFound) {
    Log(port, selection + " selected. Scope found");
    // Comes before the messages below, which name the product from State.Scope. As the mount has
    // then just been validated, the next validation is marked to be skipped.
    ValidateMount(port);
    port.State.SkipNextValidate = true;
    if (port.State.InDownloadMode) {
      observer.Message("Warning, " + port.State.Scope.ProductName +
                       " found but it is in download mode");
      Log(port,
          "Warning - " + port.State.Scope.ProductName + " found but already in download mode");
    } else if (port.State.IsParked) {
      observer.Message("Warning, Parked Scope detected, model unknown");
      Log(port, "Warning - Parked Scope detected, model unknown");
    }
  } else if (port.Open() && !endedInDefault) {
    Log(port, selection + " selected." +
                  (observer.CheckForScopes() ? " No scope found on this port" : ""));
  }
  // During AutoDetect's tests ScopeFound is still false, so the plain observer leaves MaxPortBaud
  // alone then; this call, with the findings in place, is the one that can raise it.
  observer.BaudsChanged(port);
}

bool FindScope(ScopePort& port, SearchObserver& observer, QString& selection) {
  port.State.SkipNextValidate = false;
  selection = "AutoDetect";
  port.State.InDownloadMode = false;
  port.State.IsParked = false;
  port.State.ScopeFound = false;
  ResetScopeVer(port.State.Scope);
  bool endedInDefault = false;
  // Without a port there is nothing to close out, and AutoDetect has already told the user.
  if (!AutoDetect(port, observer, selection, true, endedInDefault)) return false;
  CloseOut(port, observer, selection, endedInDefault);
  return port.State.ScopeFound;
}

// A search asked for from inside the search itself would start it over without
// end; the one under way already answers it.
void SearchingEvents::Search(ScopePort& port) {
  QString selection;
  FindScope(port, m_observer, selection);
  port.Recovery.SearchWanted = false;
}

// Returns the rate at which a handbox answered, or -1. Type 1 keeps the present rate, type 2 sets
// 9600, and any other type starts at 115200; type 3 then goes through BaudTable. A failed type 3
// puts the old rate back, while a failed type 2 leaves the port at 9600. inBox selects the
// observer's text fields over a flash for the success message.
int TestBauds(ScopePort& port, SearchObserver& observer, QChar& letter, int type, bool inBox) {
  int result = -1;
  const int original = port.Baud();
  letter = ' ';
  FlushPort(port);
  FlushPort(port);

  const QString com = ComName(port);
  if (type == 1) {
    Log(port, "---Test Current Baud--- on " + com);
  } else if (type == 2) {
    Log(port, "---Test 9600 Baud--- on " + com);
    port.SetBaud(kDefaultBaud);
  } else {
    Log(port, "---Test All Bauds--- on " + com);
    port.SetBaud(kFirstAllBaud);
  }
  if (inBox) observer.SetTaskText("Try " + com);

  const int tries = type == 3 ? static_cast<int>(BaudTable.size()) : 1;
  for (int i = 0; i < tries && !observer.Cancelled(); ++i) {
    if (type == 3) {
      if (BaudTable[i] == kDefaultBaud) continue; // type 2 has tried it
      port.SetBaud(BaudTable[i]);
      Log(port, "Test Baud : " + QString::number(BaudTable[i]));
    }
    const QString rate = QString::number(port.Baud());
    if (inBox) observer.SetDetailText("at " + rate + " Baud ");
    // The line does not really run at this rate (the port has logged why).
    if (!port.BaudHolds()) {
      if (type != 3) break;
      continue;
    }

    // A lone "#" ends any command the handbox may have half received.
    port.TimeoutExpected = true;
    QByteArray discard;
    GetRawSerialDataString(port, "#", kClearLineBytes, discard, false,
                           Ms(port.Timings().LineClearReply));
    FlushPort(port);

    port.TimeoutExpected = true;
    const QString mode = GetScopeMode(port);
    // An empty reply gives a blank, "G" gives 'G' and "?D" gives 'D'; a parked state overrides
    // them all with 'I'.
    letter = mode.isEmpty() ? QChar(' ') : mode[0];
    if (mode.size() > 1 && mode[0] == '?') letter = mode[1];
    if (port.State.IsParked) letter = 'I';
    port.TimeoutExpected = false;

    // This must come before the letter is accepted below. The break also ends a type 3 sweep, and
    // as result is still -1 the original rate is put back.
    if (letter != ' ' && kPresenceLetters.contains(letter) && LineSendsUnasked(port)) {
      Log(port, "*** Warning *** " + com + " sends without being asked at " + rate +
                    " Baud: no handbox, its other rates are not tried");
      letter = ' ';
      FlushPort(port);
      break;
    }
    if (letter != ' ' && kPresenceLetters.contains(letter)) {
      if (inBox)
        observer.SetDetailText("Scope found at " + rate + " Baud ");
      else
        observer.Flash("Scope found on " + com + " at " + rate + " Baud ");
      result = port.Baud();
      break;
    }
    if (type != 3) break;
    FlushPort(port);
  }

  if (type == 3 && result == -1) {
    observer.Flash("All requested Bauds tried on " + com + ", no scope found");
    if (inBox) observer.SetDetailText("All requested Bauds tried");
    FlushPort(port);
    port.SetBaud(original);
    FlushPort(port);
  }
  observer.BaudsChanged(port);
  return result;
}

// ---- Without a display ------------------------------------------------------------

void PlainSearchObserver::BuildPorts(ScopePort& port, QString& portsText) {
  portsText = "Ports Found ";
  m_ports.clear();
  for (const PortChoice& choice : ListPortChoices(portsText))
    m_ports.push_back({choice.Number, choice.Caption});
  // m_enabled runs parallel to m_ports by index, so it gets its new size before RefreshPorts
  // writes into it.
  m_enabled.assign(m_ports.size(), true);
  RefreshPorts(port);
}

void PlainSearchObserver::RefreshPorts(ScopePort& port) {
  // Kept outside the try so that the message can name the port whose check failed. The ports after
  // that one keep the flags they had.
  int tag = 0;
  try {
    for (size_t i = 0; i < m_ports.size(); ++i) {
      tag = m_ports[i].first;
      m_enabled[i] = PortSelectable(port, tag);
    }
  } catch (const std::exception&) {
    PromptPlain(kRefreshPortsFailed + QString::number(tag));
  }
}

// The Enabled test reads m_enabled when it is called, so a list handed out earlier sees a later
// RefreshPorts. It holds a pointer to this observer, which must therefore outlive the items; the
// bounds check covers a list that has since become shorter.
std::vector<PortItem> PlainSearchObserver::PortItems() {
  std::vector<PortItem> items;
  for (size_t i = 0; i < m_ports.size(); ++i)
    items.push_back({m_ports[i].first, m_ports[i].second, [] { return true; },
                     [this, i] { return i < m_enabled.size() && m_enabled[i]; }});
  return items;
}

void PlainSearchObserver::TakePort(ScopePort& port, int n) {
  port.SetComNumber(n);
  if (!port.Open()) port.SetOpen(true);
  // Cleared before asking, so that a failed query leaves no rates of the previous port behind.
  m_settable.clear();
  try {
    m_settable = port.SettableBauds();
  } catch (const std::exception&) {
    PromptPlain(kPossibleBaudsFailed + QString::number(n));
  }
  BaudsChanged(port);
}

void PlainSearchObserver::BaudsChanged(ScopePort& port) {
  port.State.PortBaud = port.Baud();
  if (!port.State.ScopeFound) return;
  // MaxPortBaud is only raised here, never lowered. A rate must be on the menu, allowed for the
  // model and not refused by the port: from 9600, with 19200 allowed and 115200 not, the maximum
  // becomes 19200.
  const QList<int> allowed = HandboxBauds(port.State.Scope.ScopeModel, ModelsOf(port));
  for (int rate : BaudMenuEntries(m_settable))
    if (rate != 0 && allowed.contains(rate) && !port.RateRefused(rate) &&
        rate > port.State.MaxPortBaud)
      port.State.MaxPortBaud = rate;
}

void PlainSearchObserver::Message(const QString& text) {
  PromptMessage(text);
}

void PlainSearchObserver::Flash(const QString& text) {
  PromptFlash(text);
}

void PlainSearchObserver::Plain(const QString& text) {
  PromptPlain(text);
}
