#pragma once
// What a link reports to the program above it. The time-out recovery, the
// window and the command line each take the calls that are theirs; the link
// makes every call once a transaction's wait is over, never inside it.
class ScopePort;

class LinkEventHandler {
public:
  virtual ~LinkEventHandler() = default;
  // A reply did not come in time while a handbox was connected. Without a
  // recovery this is only logged.
  virtual void ReplyTimedOut(ScopePort& port);
  // The port went away and has been closed. Without a recovery this is only
  // logged, and the transaction that waited returns empty.
  virtual void PortLost(ScopePort& port);
  // The identified handbox is no longer there.
  virtual void HandboxLost(ScopePort& port) { (void)port; }
  // The port's rate, or the rates it can take, changed.
  virtual void BaudChanged(ScopePort& port) { (void)port; }
  // The handbox has to be looked for again on the ports. Only the wish is
  // kept: the search runs as the caller's next step (RunWantedSearch), once
  // the transaction and the step under way have returned.
  void SearchWanted(ScopePort& port);
  // Runs that search; without a search of its own the wish is dropped.
  virtual void Search(ScopePort& port) { (void)port; }
  // Asked between the identification's queries: true ends it where it is (a
  // user's cancel, a signal to a program that must stop within a second).
  virtual bool StopRequested(ScopePort& port) {
    (void)port;
    return false;
  }
};

// Runs the search a transaction wished for, if any, and clears the wish.
void RunWantedSearch(ScopePort& port);
