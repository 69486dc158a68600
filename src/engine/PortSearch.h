#pragma once
// The search for a handbox over the ports and baud rates, apart from any window:
// what it tries, what it logs and what it concludes. What it shows on the way
// goes through the observer.
#include "protocol/ScopeRecovery.h"

#include <QChar>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

class ScopePort;

// One entry of the port list as the search walks it. A nested command may rebuild
// the list or change what may be taken while a walk is under way, so both are asked
// when the entry's turn comes.
struct PortItem {
  int Tag = 0; // the COM number for a port, else the command's tag
  QString Caption;
  std::function<bool()> Listed;
  std::function<bool()> Enabled;
};

class SearchObserver {
public:
  virtual ~SearchObserver() = default;
  // Lists the ports anew (the window rebuilds its port and baud menus).
  virtual void BuildPorts(ScopePort& port, QString& portsText) = 0;
  // Asks again which listed ports may be taken.
  virtual void RefreshPorts(ScopePort& port) = 0;
  virtual std::vector<PortItem> PortItems() = 0;
  // Takes port n into use with the rates it can be set to; raises PortOpenError.
  virtual void TakePort(ScopePort& port, int n) = 0;
  // The port's rate or the handbox found changed what may be chosen.
  virtual void BaudsChanged(ScopePort& port) = 0;
  // "Check for Scopes": whether a search sends anything at all.
  virtual bool CheckForScopes() = 0;
  // The two lines of the progress box.
  virtual void SetTaskText(const QString& text) = 0;
  virtual void SetDetailText(const QString& text) = 0;
  virtual void Message(const QString& text) = 0;
  virtual void Flash(const QString& text) = 0;
  virtual void Plain(const QString& text) = 0;
  // Asked between ports, rates and the identification's queries: true ends the
  // search where it is, as if nothing had answered.
  virtual bool Cancelled() { return false; }
};

// Baud rate at which a handbox answered, or -1; letter gets the presence letter.
// type 1 tries the current rate, 2 tries 9600, 3 all the others. inBox: the
// progress box shows the trial, else a found handbox is flashed.
int TestBauds(ScopePort& port, SearchObserver& observer, QChar& letter, int type, bool inBox);

// Lists the ports, takes the first free one and, with search on, walks the three
// passes (current rate, 9600, all rates) until a handbox answers; without one the
// first free port stays selected (endedInDefault). Returns false when no free
// port was found; the search then ends without CloseOut.
bool AutoDetect(ScopePort& port, SearchObserver& observer, QString& selection, bool search,
                bool& endedInDefault);
// Selects port n and, with the checks on, looks for a handbox at 9600 and then at all rates.
void ManualPortChange(ScopePort& port, SearchObserver& observer, int n);
// "None": closes the port and forgets the handbox.
void CloseManually(ScopePort& port);
// The end of every port selection: identifies what was found and logs the outcome.
void CloseOut(ScopePort& port, SearchObserver& observer, const QString& selection,
              bool endedInDefault);

// The AutoDetect of the start-up YES, whole: forgets the handbox, searches, and
// closes out. Returns whether a handbox was found.
bool FindScope(ScopePort& port, SearchObserver& observer, QString& selection);
// The link's events of a program without a window: the searches that a
// recovery or a lost port asks for run as FindScope with this observer, which
// the caller keeps alive.
class SearchingEvents : public RecoveryEvents {
public:
  explicit SearchingEvents(SearchObserver& observer) : m_observer(observer) {}
  void Search(ScopePort& port) override;

private:
  SearchObserver& m_observer;
};

// An observer without a display: the ports come from the system list, the
// progress lines are dropped and the texts go to the prompter.
class PlainSearchObserver : public SearchObserver {
public:
  void BuildPorts(ScopePort& port, QString& portsText) override;
  void RefreshPorts(ScopePort& port) override;
  std::vector<PortItem> PortItems() override;
  void TakePort(ScopePort& port, int n) override;
  void BaudsChanged(ScopePort& port) override;
  bool CheckForScopes() override { return true; }
  void SetTaskText(const QString&) override {}
  void SetDetailText(const QString&) override {}
  void Message(const QString& text) override;
  void Flash(const QString& text) override;
  void Plain(const QString& text) override;

private:
  std::vector<std::pair<int, QString>> m_ports; // number, caption
  std::vector<bool> m_enabled;
  QList<int> m_settable; // the rates the taken port can be set to
};

// "HH:mm:ss" time stamp of the log lines.
QString TimeStamp();
// A log line that shows at once in the log window.
void LogAndRefresh(ScopePort& port, const QString& text);
