#pragma once
// The window's message, notice and choice dialogs, and the window prompter that
// shows them over the main window.
#include "util/Prompter.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QAbstractButton;
class QDialog;
class QKeyEvent;
class QPushButton;
class QWidget;

// ---- Dialogs -----------------------------------------------------------------
// The window that messages about the program are placed over (the main window).
void SetMainForm(QWidget* form);
QWidget* MainForm();

void PlaceOverForm(QWidget* reference, QWidget* window);
// The arithmetic of PlaceOverForm: refPoint is the reference's outer top-left
// corner on the screen, sizes are outer sizes. CentreOnScreen is set for a
// minimised reference (both centre coordinates negative); Pos is then unused.
struct Placement {
  QPoint Pos;
  bool CentreOnScreen = false;
};
Placement PlaceOverRect(QPoint refPoint, QSize refSize, QSize winSize, QRect screen);

// A notice that closes itself after FlashMessageMs; it returns at once.
void FlashMessageOver(QWidget* reference, const QString& text);

// Shows dialog without a loop of its own; done (which may be empty) gets its
// result once it is closed, from the loop, and the dialog is deleted after.
void OpenDialog(QDialog* dialog, std::function<void(int result)> done);

// The dialogs that wait for the user. None runs a loop of its own: each returns
// once it is shown, and done (which may be empty) gets the answer when the
// dialog is closed.
// A message with OK.
void OpenMessageOver(QWidget* reference, const QString& text, std::function<void()> done);
// 1 = first button, 2 = second, -1 = closed any other way (Esc, the close box).
void OpenChoiceOver(QWidget* reference, const QString& text, const QString& button1,
                    const QString& button2, int focus, std::function<void(int answer)> done);
// A message with a row of buttons, for questions with more than two answers or
// a long reason: 1 = the first button, 2 = the second, …; Esc presses the
// button escape (0: Esc does nothing); -1 = closed any other way. focus is the
// button Enter presses.
void OpenButtonsOver(QWidget* reference, const QString& text, const QStringList& buttons, int focus,
                     int escape, std::function<void(int answer)> done);
// The platform's plain message box (OK only), for internal failures.
void OpenPlainMessage(const QString& text, std::function<void()> done);
// The guard's error report in a program with a window: the plain message box,
// shown on the window's thread from whichever thread the error escaped on.
void ReportInPlainMessage(const QString& text);

// How long a flash notice stays up; tests shorten it.
extern int FlashMessageMs; // default kFlashMessageMs
constexpr int kFlashMessageMs = 1000;

// Child object names, so tests can find the parts of the real dialogs:
// message dialogs: label "Message", button "OK"; choice dialog: label
// "Message", buttons "Button1" and "Button2"; the buttons dialog: label
// "Message", buttons named by their captions.

// Every dialog above reports itself here before it is shown. When the observer
// returns a value >= -1 the real dialog is still created and shown, and is then
// answered with that value as if the user had pressed that button
// (0 = OK for a message, 1/2 = the buttons, -1 = closed). Returning -2 leaves
// the dialog to the user. Tests use this to answer the real dialogs.
struct DialogEvent {
  QString Kind; // "Show", "Flash", "Ask", "Plain"
  QString Text;
  QStringList Buttons;
};
using DialogObserver = std::function<int(const DialogEvent&)>;
void SetDialogObserver(DialogObserver observer);
DialogObserver CurrentDialogObserver();

// ---- Buttons a dialog places itself ------------------------------------------
// A line of buttons of one size: the first at First, each further one Step on
// from the one before (a row or a column). Enter presses the one with the focus.
struct ButtonLine {
  QPoint First;
  QPoint Step;
  QSize Size;
};
std::vector<QPushButton*> AddButtonLine(QWidget* owner, const QStringList& captions,
                                        const ButtonLine& line);
// For a dialog's keyPressEvent: Esc on its own presses button (none: it does
// nothing) and is taken; false for every other key.
bool EscapePresses(QKeyEvent* event, QAbstractButton* button);

// ---- Screen cursor -------------------------------------------------------------
// The screen cursor is a single setting, not a stack: busy and default may be
// called any number of times and nested commands never leave it stuck.
void ScreenCursorBusy();
void ScreenCursorDefault();

// The prompter of the window: every message, notice and question from below
// the window shows as the dialog above, over the main window. A worker waits
// for the answer; on the window's thread a message is shown and the caller goes
// on, since that thread never waits for the user.
class WindowPrompter : public UserPrompter {
public:
  void Message(const QString& text) override;
  void Flash(const QString& text) override;
  int Choice(const QString& text, const QString& button1, const QString& button2,
             int focus) override;
  void Plain(const QString& text) override;
  // The wait cursor, stacked as Qt stacks override cursors.
  void BusyBegin() override;
  void BusyEnd() override;

private:
  // Per BusyBegin: whether it pushed a cursor (none when the wait cursor was up).
  std::vector<bool> m_pushed;
};

// The window's prompter and ReportInPlainMessage as the guard's error report; a
// program with a window calls this once after creating its QApplication.
void InstallWindowPrompting();
