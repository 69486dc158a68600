/*
 * Puts a handbox record back to its default values and turns day-first date text into a day
 * number.
 */
#include "protocol/ScopeState.h"

#include "platform/Guard.h"

#include <QDate>

void ResetScopeVer(ScopeVer& record) {
  record = ScopeVer{};
}

// Counts whole days from 30 December 1899, so "01/01/1900" gives 2.
double StrToDate(const QString& text) {
  QDate d = QDate::fromString(text.trimmed(), "dd/MM/yyyy");
  if (!d.isValid()) d = QDate::fromString(text.trimmed(), "d/M/yyyy");
  if (!d.isValid()) throw ConvertError(QString("'%1' is not a valid date").arg(text));
  return static_cast<double>(QDate(1899, 12, 30).daysTo(d));
}
