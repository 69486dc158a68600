#pragma once
// The fixture of the util layer's tests and of the widgets': the platform's,
// with the program folder in the test's own folder and every prompt recorded.
#include "PlatformTest.h"

#include <functional>

// The answer a test gives: gets kind and text and returns the button (1/2),
// 0 for OK, -1 for closing.
using PromptAnswer = std::function<int(const QString& kind, const QString& text)>;

// Where a test's prompts are caught. Without a window a prompter records them;
// a test program with a window installs a catcher of its real dialogs instead.
class PromptCatcher {
public:
  virtual ~PromptCatcher() = default;
  // From now on each prompt goes into seen as "Kind: text" and gets answer's
  // button (when answer is empty: OK, or the second button of a question).
  virtual void Begin(QStringList* seen, const PromptAnswer* answer) = 0;
  virtual void End() = 0;
};
// The catcher stays owned by the caller; nullptr returns to the recording prompter.
void SetPromptCatcher(PromptCatcher* catcher);

class PromptTest : public PlatformTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Every message, notice, question and plain report, in order, as "Kind: text"
  // (Kind is "Show", "Flash", "Ask" or "Plain").
  QStringList Dialogs;
  // Answer for the next prompts. Default: OK / second button.
  PromptAnswer Answer;
};
