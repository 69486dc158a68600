#pragma once
// A notice through the desktop's notification service, for a window the user
// is not looking at.
#include <QString>

// Sends the notice without waiting for an answer. False, and nothing else
// happens, where there is no session bus (SSH, tests) or no service on it.
bool NotifyDesktop(const QString& summary, const QString& body);
