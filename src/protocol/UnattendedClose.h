#pragma once
// Closing with no one there to answer: a closed terminal, a signal, a script.
#include <QString>

class ScopePort;

// The answer to a question of the close checks and the baud offers that keeps
// the handbox safe and as its owner set it: back to 9600 only from a rate this
// run set, no faster rate; for others the focused button, or -1 (closed) when
// none has the focus. rateSetThisRun: the run set the handbox's rate with a
// baud command (the connection's HandboxBaudChanged).
int SafeAnswer(const QString& text, const QString& button1, const QString& button2, int focus,
               bool rateSetThisRun);

// When the handbox reports download mode: "I", the pause it needs, and the port
// back at 9600, as a run's closing steps do. True when it was in download mode.
bool LeaveDownloadMode(ScopePort& port);
