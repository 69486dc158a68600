/*
 * Turns a spin box's value into zero-padded upper-case hexadecimal and back. Both setters go
 * through ApplyBounds(), so the range in force follows from the two bounds together.
 */
#include "widgets/HexSpinEdit.h"

// Two digits give (1 << 8) - 1 = 255, shown as FF.
HexSpinEdit::HexSpinEdit(QWidget* parent, int digits)
    : QSpinBox(parent), m_digits(digits), m_limit((1 << (4 * digits)) - 1) {
  setDisplayIntegerBase(16);
  ApplyBounds();
}

void HexSpinEdit::SetMinValue(int v) {
  m_minValue = v;
  ApplyBounds();
}

void HexSpinEdit::SetMaxValue(int v) {
  m_maxValue = v;
  ApplyBounds();
}

void HexSpinEdit::ApplyBounds() {
  if (m_maxValue > m_minValue)
    setRange(m_minValue, m_maxValue);
  else
    setRange(0, m_limit);
}

QString HexSpinEdit::textFromValue(int value) const {
  return QString::number(value, 16).toUpper().rightJustified(m_digits, '0');
}

int HexSpinEdit::valueFromText(const QString& text) const {
  bool ok = false;
  int v = text.trimmed().toInt(&ok, 16);
  return ok ? v : value();
}

QValidator::State HexSpinEdit::validate(QString& input, int& pos) const {
  Q_UNUSED(pos);
  QString t = input.trimmed();
  if (t.isEmpty()) return QValidator::Intermediate;
  if (t.size() > m_digits) return QValidator::Invalid;
  bool ok = false;
  int v = t.toInt(&ok, 16);
  if (!ok) return QValidator::Invalid;
  input = input.toUpper();
  // More digits can still raise the number: with a minimum of 0x10, a typed 1 may yet become 1F.
  if (v < minimum()) return QValidator::Intermediate;
  if (v > maximum()) return QValidator::Invalid;
  return QValidator::Acceptable;
}
