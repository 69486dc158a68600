#pragma once
// Text and number helpers, the message and choice dialogs, and the version text.
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

// ---- Text and number helpers ------------------------------------------------
// Byte strings are QByteArray; every byte value 0..255 is allowed.
using MyBuff = std::vector<uint8_t>;

QString HexText(int64_t value, int width = 0);
QString ByteHex(uint8_t value, int width = 0);
// Raises EConvertError on a bracket group whose two characters are not hex.
QByteArray ExpandHexBrackets(const QByteArray& text);
// Raises EConvertError on a pair that is not two hex digits.
QByteArray HexToBytes(const QByteArray& text);
QString ByteToBits(uint8_t value);
QString IntToBits(int32_t value, int count);
// Raises EConvertError; the buffer keeps its size, zero after the bad pair.
void HexToBuff(const QByteArray& text, MyBuff& buff);
MyBuff HexToBuff(const QByteArray& text);
// Never raise: they warn over the main window and return 0 / -100000.
int32_t BuffToInt32(const MyBuff& buff, int index, int size, bool littleEndian);
float BuffToSingle(const MyBuff& buff, int index, bool littleEndian);

// ---- Dialogs -----------------------------------------------------------------
// The window that messages about the program are placed over (the main window).
void SetMainForm(QWidget* form);
QWidget* MainForm();

void PlaceOverForm(QWidget* reference, QWidget* window);
// The arithmetic of PlaceOverForm: refPoint is the reference's outer top-left
// corner on the screen, sizes are outer sizes. CentreOnScreen is set for a
// minimised reference (both centre coordinates negative); Pos is then unused.
struct TPlacement {
  QPoint Pos;
  bool CentreOnScreen = false;
};
TPlacement PlaceOverRect(QPoint refPoint, QSize refSize, QSize winSize, QRect screen);

void ShowMessageOver(QWidget* reference, const QString& text);
void FlashMessageOver(QWidget* reference, const QString& text);
// 1 = first button, 2 = second, -1 = closed any other way.
int AskChoiceOver(QWidget* reference, const QString& text, const QString& button1,
                  const QString& button2, int focus);
// The platform's plain message box (OK only), for internal failures.
void PlainMessage(const QString& text);

// How long a flash notice stays up; tests shorten it.
extern int FlashMessageMs; // default kFlashMessageMs
constexpr int kFlashMessageMs = 1000;

// Child object names, so tests can find the parts of the real dialogs:
// message dialogs: label "Message", button "OK"; choice dialog: label
// "Message", buttons "Button1" and "Button2".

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

// ---- Screen cursor -------------------------------------------------------------
// The screen cursor is a single setting, not a stack: busy and default may be
// called any number of times and nested commands never leave it stuck.
void ScreenCursorBusy();
void ScreenCursorDefault();

// ---- Version -------------------------------------------------------------------
QString GetVersionInfo();
// Its parts: the line for a given program file and version string, and the
// version text (an empty string falls back to the four-part fixed version).
QString GetVersionInfoFor(const QString& programPath, const QString& fileVersion);
QString FileVersionText(const QString& fileVersion);
