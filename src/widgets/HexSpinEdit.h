#pragma once
// A spin edit that shows and takes its value as upper-case hexadecimal.
// MinValue and MaxValue limit the value only while MaxValue > MinValue;
// otherwise the value may take any number the edit's digits allow (0..FF here).
#include <QSpinBox>

class HexSpinEdit : public QSpinBox {
  Q_OBJECT
public:
  explicit HexSpinEdit(QWidget* parent = nullptr, int digits = 2);

  int MinValue() const { return m_minValue; }
  int MaxValue() const { return m_maxValue; }
  int Value() const { return value(); }
  // Setting a bound brings the value back inside the new range.
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetValue(int v) { setValue(v); }

protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;

private:
  void ApplyBounds();

  int m_digits;
  int m_limit;
  int m_minValue = 0;
  int m_maxValue = 0;
};
