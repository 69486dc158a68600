#pragma once
// For tests that drive a unit on the window's thread and want its answer in
// line: the window's dialogs, each waiting in a loop of its own until closed.
// The program never waits so; its dialogs hand the answer to a callback.
#include "widgets/Dialogs.h"

#include <QString>
#include <QStringList>

class QWidget;

void ShowMessageOver(QWidget* reference, const QString& text);
int AskChoiceOver(QWidget* reference, const QString& text, const QString& button1,
                  const QString& button2, int focus);
int AskButtonsOver(QWidget* reference, const QString& text, const QStringList& buttons, int focus,
                   int escape);
void PlainMessage(const QString& text);

// The window's prompter, except that on the window's thread a message or
// question waits for its answer there, as the units under test expect when a
// test calls them on that thread.
class WaitingWindowPrompter : public WindowPrompter {
public:
  void Message(const QString& text) override;
  int Choice(const QString& text, const QString& button1, const QString& button2,
             int focus) override;
  void Plain(const QString& text) override;
};
