#pragma once
// A spin edit that shows and takes its value as upper-case hexadecimal.
// MinValue and MaxValue limit the value only while MaxValue > MinValue;
// otherwise the value may take any number the edit's digits allow (0..FF here).
#include <QSpinBox>

class THexSpinEdit : public QSpinBox {
  Q_OBJECT
public:
  explicit THexSpinEdit(QWidget* parent = nullptr, int digits = 2);

  int MinValue() const { return FMinValue; }
  int MaxValue() const { return FMaxValue; }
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

  int FDigits;
  int FLimit;
  int FMinValue = 0;
  int FMaxValue = 0;
};
