#include "protocol/UnattendedClose.h"

#include "protocol/ScopeModes.h"
#include "serial/SerialTrans.h"

namespace {
constexpr int kLeavePauseMs = 2000; // the handbox's restart after "I"
constexpr int kCommandModeBaud = 9600;

struct TSafeRule {
  const char* Start; // the question's text begins so
  int Answer;
};
// Still in download mode after "I" was tried: closing cannot make it worse, and
// refusing would keep a program with no user running for ever.
const TSafeRule kRules[] = {
    {"Scope is still in download mode", 2}, // "Abort close" / "Close anyway"
    {"Scope is currently set to ", 1},      // "Reset to 9600 and close"
    {"Current baud is set to ", 2},         // "Set to <max>" / "Continue"
    {"Data Mode required", 1},              // "Download" / "Peek"
};
} // namespace

int SafeAnswer(const QString& text, const QString&, const QString&, int focus) {
  for (const TSafeRule& r : kRules)
    if (text.startsWith(QLatin1String(r.Start))) return r.Answer;
  return focus == 1 || focus == 2 ? focus : -1;
}

bool LeaveDownloadMode(TScopePort& port) {
  if (!port.Open() || !GetScopeMode(port).startsWith('D')) return false;
  SendSerialString(port, "I", kLeavePauseMs);
  port.SetBaud(kCommandModeBaud);
  return true;
}
