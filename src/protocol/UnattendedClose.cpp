#include "protocol/UnattendedClose.h"

#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

namespace {
constexpr int kCommandModeBaud = 9600;

struct SafeRule {
  const char* Start;   // the question's text begins so
  const char* Take[2]; // the buttons to take, the first one the question has
  // Taken instead while this run has not set the handbox's rate; may be null.
  const char* OwnersRate;
};
// Still in download mode after "I" was tried: closing cannot make it worse, and
// refusing would keep a program with no user running for ever. A rate this run
// raised is set back where the handbox takes the command; one the owner chose
// stays.
const SafeRule kRules[] = {
    {"Scope is still in download mode", {"Close anyway", nullptr}, nullptr},
    {"Scope is currently set to ", {"Reset to 9600 and close", "Close Anyway"}, "Close Anyway"},
    {"Current baud is set to ", {"Continue", nullptr}, nullptr},
    {"Data Mode required", {"Download", nullptr}, nullptr},
};
} // namespace

int SafeAnswer(const QString& text, const QString& button1, const QString& button2, int focus,
               bool rateSetThisRun) {
  for (const SafeRule& r : kRules) {
    if (!text.startsWith(QLatin1String(r.Start))) continue;
    const char* const ownersRate[] = {r.OwnersRate, nullptr};
    const bool leaveRate = r.OwnersRate && !rateSetThisRun;
    const char* const* take = leaveRate ? ownersRate : r.Take;
    for (int i = 0; i < 2 && take[i]; ++i) {
      if (button1 == QLatin1String(take[i])) return 1;
      if (button2 == QLatin1String(take[i])) return 2;
    }
  }
  return focus == 1 || focus == 2 ? focus : -1;
}

bool LeaveDownloadMode(ScopePort& port) {
  if (!port.Open() || !GetScopeMode(port).startsWith('D')) return false;
  SendSerialString(port, "I", Ms(port.Timings().LeavePause));
  port.SetBaud(kCommandModeBaud);
  return true;
}
