#include "platform/Guard.h"

#include <cstdio>
#include <mutex>

namespace {
// Errors that escape a handler are reported to the one user of the process,
// from whichever thread they escape on.
std::mutex g_ReporterMutex;
ErrorReporter g_Reporter;
} // namespace

QString ErrorMessage(const std::exception& e) {
  if (auto* h = dynamic_cast<const QuillmawError*>(&e)) return h->Message;
  return QString::fromLocal8Bit(e.what());
}

QString CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return ErrorMessage(e);
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void SetErrorReporter(ErrorReporter reporter) {
  const std::lock_guard<std::mutex> lock(g_ReporterMutex);
  g_Reporter = std::move(reporter);
}

void ReportError(const QString& message) {
  ErrorReporter reporter;
  {
    const std::lock_guard<std::mutex> lock(g_ReporterMutex);
    reporter = g_Reporter; // called unlocked: a reporter may report again
  }
  if (reporter) {
    reporter(message);
    return;
  }
  // No reporter installed (a program without a display): the text still goes out.
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void ReportCurrentError() {
  ReportError(CurrentErrorMessage());
}
