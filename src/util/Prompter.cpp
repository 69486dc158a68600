/*
 * Routes user-facing texts and questions to one process-wide prompter. The Prompt functions look
 * it up through Prompter() on each call, so a change made by SetPrompter takes effect with the
 * next one. While none is installed, a console prompter writes to standard error and answers
 * questions without a user.
 */
#include "util/Prompter.h"

#include <atomic>
#include <cstdio>

namespace {
// One user interface per process: the window's dialogs or the terminal.
ConsolePrompter g_Console;
// Set on the window's thread, asked on a worker's too.
std::atomic<UserPrompter*> g_Prompter{nullptr};

// Texts use CR as a line break; a terminal wants LF.
QByteArray TerminalText(const QString& text) {
  QString s = text;
  // CRLF goes first: replacing the single CRs before it would turn "a\r\nb" into two line breaks.
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s.toLocal8Bit();
}

void PrintLine(const char* kind, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", kind, TerminalText(text).constData());
  std::fflush(stderr);
}
} // namespace

void SetPrompter(UserPrompter* prompter) {
  g_Prompter = prompter;
}

UserPrompter& Prompter() {
  // Loaded once, so the null test and the use see the same pointer even if another thread calls
  // SetPrompter between them.
  UserPrompter* prompter = g_Prompter.load();
  return prompter ? *prompter : g_Console;
}

void PromptMessage(const QString& text) {
  Prompter().Message(text);
}
void PromptFlash(const QString& text) {
  Prompter().Flash(text);
}
int PromptChoice(const QString& text, const QString& button1, const QString& button2, int focus) {
  return Prompter().Choice(text, button1, button2, focus);
}
void PromptPlain(const QString& text) {
  Prompter().Plain(text);
}

ConsolePrompter::ConsolePrompter(ChoicePolicy policy) : m_policy(std::move(policy)) {}

void ConsolePrompter::Message(const QString& text) {
  PrintLine("Message", text);
}

void ConsolePrompter::Flash(const QString& text) {
  PrintLine("Notice", text);
}

int ConsolePrompter::Choice(const QString& text, const QString& button1, const QString& button2,
                            int focus) {
  const int answer = m_policy ? m_policy(text, button1, button2, focus) : (focus == 1 ? 1 : 2);
  // An answer other than 1 or 2, such as -1, is logged as closed and still returned unchanged.
  const QString chosen = answer == 1 ? button1 : answer == 2 ? button2 : QStringLiteral("(closed)");
  PrintLine("Question", text + QStringLiteral(" [") + button1 + QStringLiteral(" / ") + button2 +
                            QStringLiteral("] -> ") + chosen);
  return answer;
}

void ConsolePrompter::Plain(const QString& text) {
  PrintLine("Error", text);
}
