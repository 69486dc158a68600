#pragma once
// Errors and the one guard that keeps them out of Qt's frames.
#include <QString>
#include <functional>
#include <stdexcept>

// Base of the program's own exceptions; carries only a message.
class QuillmawError : public std::runtime_error {
public:
  explicit QuillmawError(const QString& msg)
      : std::runtime_error(msg.toStdString()), Message(msg) {}
  QString Message;
};

// A text that is not a number in the expected base.
class ConvertError : public QuillmawError {
public:
  using QuillmawError::QuillmawError;
};

// Opening a serial device failed.
class PortOpenError : public QuillmawError {
public:
  using QuillmawError::QuillmawError;
};

// Message of any escaping error, as the standard error report shows it.
QString ErrorMessage(const std::exception& e);
// Message of the error being handled, "Unknown error" for one that is no
// std::exception. Only inside a catch block.
QString CurrentErrorMessage();
// The standard error report of the error being handled. Only inside a catch block.
void ReportCurrentError();

// Every handler Qt calls runs inside RunGuarded: an escaping error becomes the
// application's standard error report and goes no further. A template, so that
// the port's event delivery wraps no std::function around each handler.
template <class Handler> void RunGuarded(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    ReportCurrentError();
  }
}

// The standard error report itself: the window installs its message box, tests
// replace it to observe reports; with none installed the text goes to standard error.
using ErrorReporter = std::function<void(const QString& message)>;
void SetErrorReporter(ErrorReporter reporter);
void ReportError(const QString& message);
