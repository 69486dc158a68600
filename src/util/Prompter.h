#pragma once
// Messages, notices and questions of the units below the window. The program
// installs the prompter that shows them: the window's dialogs, or a terminal.
#include <QString>
#include <functional>

class UserPrompter {
public:
  virtual ~UserPrompter() = default;
  // A message the user confirms with OK.
  virtual void Message(const QString& text) = 0;
  // A short notice that goes away by itself.
  virtual void Flash(const QString& text) = 0;
  // A question with two buttons; focus (1 or 2) is the button Enter presses.
  // 1 = first button, 2 = second, -1 = closed any other way.
  virtual int Choice(const QString& text, const QString& button1, const QString& button2,
                     int focus) = 0;
  // The plain report of an internal failure.
  virtual void Plain(const QString& text) = 0;
  // Around a transaction that waits for the handbox; they nest.
  virtual void BusyBegin() {}
  virtual void BusyEnd() {}
};

// The prompter stays owned by the caller; nullptr returns to the terminal one.
void SetPrompter(UserPrompter* prompter);
UserPrompter& Prompter();

void PromptMessage(const QString& text);
void PromptFlash(const QString& text);
int PromptChoice(const QString& text, const QString& button1, const QString& button2, int focus);
void PromptPlain(const QString& text);

// A prompter without a display: every text goes to standard error, and each
// question is answered by the policy (by default the focused button).
using ChoicePolicy = std::function<int(const QString& text, const QString& button1,
                                       const QString& button2, int focus)>;
class ConsolePrompter : public UserPrompter {
public:
  explicit ConsolePrompter(ChoicePolicy policy = nullptr);
  void Message(const QString& text) override;
  void Flash(const QString& text) override;
  int Choice(const QString& text, const QString& button1, const QString& button2,
             int focus) override;
  void Plain(const QString& text) override;

private:
  ChoicePolicy m_policy;
};
