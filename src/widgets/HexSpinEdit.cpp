#include "widgets/HexSpinEdit.h"

THexSpinEdit::THexSpinEdit(QWidget* parent, int digits)
    : QSpinBox(parent), FDigits(digits), FLimit((1 << (4 * digits)) - 1) {
  setDisplayIntegerBase(16);
  ApplyBounds();
}

void THexSpinEdit::SetMinValue(int v) {
  FMinValue = v;
  ApplyBounds();
}

void THexSpinEdit::SetMaxValue(int v) {
  FMaxValue = v;
  ApplyBounds();
}

void THexSpinEdit::ApplyBounds() {
  if (FMaxValue > FMinValue)
    setRange(FMinValue, FMaxValue);
  else
    setRange(0, FLimit);
}

QString THexSpinEdit::textFromValue(int value) const {
  return QString::number(value, 16).toUpper().rightJustified(FDigits, '0');
}

int THexSpinEdit::valueFromText(const QString& text) const {
  bool ok = false;
  int v = text.trimmed().toInt(&ok, 16);
  return ok ? v : value();
}

QValidator::State THexSpinEdit::validate(QString& input, int& pos) const {
  Q_UNUSED(pos);
  QString t = input.trimmed();
  if (t.isEmpty()) return QValidator::Intermediate;
  if (t.size() > FDigits) return QValidator::Invalid;
  bool ok = false;
  int v = t.toInt(&ok, 16);
  if (!ok) return QValidator::Invalid;
  input = input.toUpper();
  if (v < minimum()) return QValidator::Intermediate;
  if (v > maximum()) return QValidator::Invalid;
  return QValidator::Acceptable;
}
