#pragma once
// The progress bar of a running dump, which moves many times a second.
#include <QProgressBar>
#include <QRect>

class DumpProgressBar : public QProgressBar {
  Q_OBJECT
public:
  explicit DumpProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}

  // As setValue, but painted with the window's next flush and only across the
  // stretch the bar's end moves over, not the whole bar at once.
  void MoveTo(int value);

private:
  // The part of the bar that shows the change from one value to another; the
  // whole bar where its look depends on more than where its end is.
  QRect StretchBetween(int from, int to) const;
};
