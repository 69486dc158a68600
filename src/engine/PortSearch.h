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

class TScopePort;

// One entry of the port list as the search walks it. A nested command may rebuild
// the list or change what may be taken while a walk is under way, so both are asked
// when the entry's turn comes.
struct TPortItem {
  int Tag = 0; // the COM number for a port, else the command's tag
  QString Caption;
  std::function<bool()> Listed;
  std::function<bool()> Enabled;
};

class TSearchObserver {
public:
  virtual ~TSearchObserver() = default;
  // Lists the ports anew (the window rebuilds its port and baud menus).
  virtual void BuildPorts(TScopePort& port, QString& portsText) = 0;
  // Asks again which listed ports may be taken.
  virtual void RefreshPorts(TScopePort& port) = 0;
  virtual std::vector<TPortItem> PortItems() = 0;
  // Takes port n into use with the rates it can be set to; raises EPortOpenError.
  virtual void TakePort(TScopePort& port, int n) = 0;
  // The port's rate or the handbox found changed what may be chosen.
  virtual void BaudsChanged(TScopePort& port) = 0;
  // "Check for Scopes": whether a search sends anything at all.
  virtual bool CheckForScopes() = 0;
  // The two lines of the progress box.
  virtual void SetLabel1(const QString& text) = 0;
  virtual void SetLabel2(const QString& text) = 0;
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
int TestBauds(TScopePort& port, TSearchObserver& observer, QChar& letter, int type, bool inBox);

// Lists the ports, takes the first free one and, with search on, walks the three
// passes (current rate, 9600, all rates) until a handbox answers; without one the
// first free port stays selected (endedInDefault). Returns false when no free
// port was found; the search then ends without CloseOut.
bool AutoDetect(TScopePort& port, TSearchObserver& observer, QString& selection, bool search,
                bool& endedInDefault);
// Selects port n and, with the checks on, looks for a handbox at 9600 and then at all rates.
void ManualPortChange(TScopePort& port, TSearchObserver& observer, int n);
// "None": closes the port and forgets the handbox.
void CloseManually(TScopePort& port);
// The end of every port selection: identifies what was found and logs the outcome.
void CloseOut(TScopePort& port, TSearchObserver& observer, const QString& selection,
              bool endedInDefault);

// The AutoDetect of the start-up YES, whole: forgets the handbox, searches, and
// closes out. Returns whether a handbox was found.
bool FindScope(TScopePort& port, TSearchObserver& observer, QString& selection);
// The link's events of a program without a window: the searches that a
// recovery or a lost port asks for run as FindScope with this observer, which
// the caller keeps alive.
class TSearchingEvents : public TRecoveryEvents {
public:
  explicit TSearchingEvents(TSearchObserver& observer) : FObserver(observer) {}
  void Search(TScopePort& port) override;

private:
  TSearchObserver& FObserver;
};

// An observer without a display: the ports come from the system list, the
// progress lines are dropped and the texts go to the prompter.
class TPlainSearchObserver : public TSearchObserver {
public:
  void BuildPorts(TScopePort& port, QString& portsText) override;
  void RefreshPorts(TScopePort& port) override;
  std::vector<TPortItem> PortItems() override;
  void TakePort(TScopePort& port, int n) override;
  void BaudsChanged(TScopePort& port) override;
  bool CheckForScopes() override { return true; }
  void SetLabel1(const QString&) override {}
  void SetLabel2(const QString&) override {}
  void Message(const QString& text) override;
  void Flash(const QString& text) override;
  void Plain(const QString& text) override;

private:
  std::vector<std::pair<int, QString>> FPorts; // number, caption
  std::vector<bool> FEnabled;
  QList<int> FSettable; // the rates the taken port can be set to
};

// "HH:mm:ss" time stamp of the log lines.
QString TimeStamp();
// A log line that shows at once in the log window.
void LogAndRefresh(TScopePort& port, const QString& text);
