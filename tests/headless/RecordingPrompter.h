#pragma once
// A prompter for tests without a display: records every prompt as "Kind: text".
#include "util/Prompter.h"

#include <QStringList>

class RecordingPrompter : public UserPrompter {
public:
  QStringList Seen;
  int Answer = 0; // the button every question gets; 0 for the focused one
  int Busy = 0;   // busy indications still open
  void Message(const QString& text) override { Seen << "Message: " + text; }
  void Flash(const QString& text) override { Seen << "Flash: " + text; }
  int Choice(const QString& text, const QString&, const QString&, int focus) override {
    Seen << "Choice: " + text;
    return Answer ? Answer : focus;
  }
  void Plain(const QString& text) override { Seen << "Plain: " + text; }
  void BusyBegin() override { ++Busy; }
  void BusyEnd() override { --Busy; }
};
