#include "widgets/DumpProgressBar.h"

#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

void DumpProgressBar::MoveTo(int value) {
  const int before = this->value();
  // setValue repaints the whole bar there and then: held off for the call, and
  // the stretch that changed is marked for the next flush instead.
  const bool held = testAttribute(Qt::WA_UpdatesDisabled);
  setAttribute(Qt::WA_UpdatesDisabled, true);
  setValue(value);
  setAttribute(Qt::WA_UpdatesDisabled, held);
  if (this->value() != before) update(StretchBetween(before, this->value()));
}

QRect DumpProgressBar::StretchBetween(int from, int to) const {
  const qint64 span = qint64(maximum()) - minimum();
  if (span <= 0 || orientation() != Qt::Horizontal || invertedAppearance() || isTextVisible() ||
      layoutDirection() != Qt::LeftToRight)
    return rect();
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  // The track the end moves along (some styles give the filled part alone as
  // the bar's contents).
  const QRect track = style()->subElementRect(QStyle::SE_ProgressBarGroove, &option, this);
  auto end = [&](int v) {
    return track.left() + int(track.width() * (qint64(v) - minimum()) / span);
  };
  // Styles shade and round the end of the bar: a bar's height either side covers it.
  const int margin = height();
  const int left = std::min(end(from), end(to)) - margin;
  const int right = std::max(end(from), end(to)) + margin;
  return QRect(left, 0, right - left + 1, height()) & rect();
}
