/*
 * Turns dialogs that answer through a callback into calls that return the answer. WaitFor opens
 * the dialog and runs a nested event loop until the callback comes, so other events are handled
 * meanwhile. The prompter takes this path on the GUI thread only and leaves calls from other
 * threads to WindowPrompter.
 */
#include "WaitingDialogs.h"

#include "util/GuiThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <functional>
#include <memory>
#include <optional>

namespace {
// Opens a dialog through open and returns its answer once done was called.
int WaitFor(const std::function<void(std::function<void(int)> done)>& open) {
  // Shared with the callback, whose copies keep the answer alive however long the dialog holds
  // them.
  auto answer = std::make_shared<std::optional<int>>();
  QEventLoop loop;
  open([answer, &loop](int value) {
    *answer = value;
    loop.quit();
  });
  // A dialog may answer inside open itself. Its quit() then came before exec() and has no effect,
  // so entering the loop would wait for an answer already given.
  if (!*answer) loop.exec(QEventLoop::DialogExec);
  // The dialog is gone once the call returns, as a caller that counts windows expects.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // If the loop ends without an answer, the result is -1.
  return answer->value_or(-1);
}
} // namespace

void ShowMessageOver(QWidget* reference, const QString& text) {
  // A message has no button to report, so its callback passes 0 just to end the wait.
  WaitFor([&](std::function<void(int)> done) {
    OpenMessageOver(reference, text, [done] { done(0); });
  });
}

int AskChoiceOver(QWidget* reference, const QString& text, const QString& button1,
                  const QString& button2, int focus) {
  return WaitFor([&](std::function<void(int)> done) {
    OpenChoiceOver(reference, text, button1, button2, focus, done);
  });
}

int AskButtonsOver(QWidget* reference, const QString& text, const QStringList& buttons, int focus,
                   int escape) {
  return WaitFor([&](std::function<void(int)> done) {
    OpenButtonsOver(reference, text, buttons, focus, escape, done);
  });
}

void PlainMessage(const QString& text) {
  WaitFor([&](std::function<void(int)> done) { OpenPlainMessage(text, [done] { done(0); }); });
}

void WaitingWindowPrompter::Message(const QString& text) {
  if (OnGuiThread()) return ShowMessageOver(MainForm(), text);
  WindowPrompter::Message(text);
}

int WaitingWindowPrompter::Choice(const QString& text, const QString& button1,
                                  const QString& button2, int focus) {
  if (OnGuiThread()) return AskChoiceOver(MainForm(), text, button1, button2, focus);
  return WindowPrompter::Choice(text, button1, button2, focus);
}

void WaitingWindowPrompter::Plain(const QString& text) {
  if (OnGuiThread()) return PlainMessage(text);
  WindowPrompter::Plain(text);
}
