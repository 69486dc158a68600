// The dump's progress bar: a move paints the stretch it changes, and the bar
// then looks as one painted whole.
#include "widgets/DumpProgressBar.h"

#include "EventWatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A bar in a window of its own, painted on screen and flushed.
struct ShownBar {
  QWidget Window;
  DumpProgressBar* Bar = new DumpProgressBar(&Window);
  ShownBar() {
    auto* row = new QHBoxLayout(&Window);
    row->addWidget(Bar);
    Bar->setTextVisible(false);
    Bar->setRange(0, 255);
    Window.resize(320, 40);
    Window.show();
    Settle();
  }
  static void Settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50)
      QApplication::processEvents();
  }
  // What the screen shows of the bar: the window's painted pixels.
  QImage OnScreen() const {
    const QPoint at = Bar->mapTo(&Window, QPoint(0, 0));
    return Window.screen()
        ->grabWindow(Window.winId(), at.x(), at.y(), Bar->width(), Bar->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // The bar painted whole, afresh.
  QImage Whole() const { return Bar->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

TEST(DumpProgressBar, AMovePaintsOnlyTheStretchItsEndCrosses) {
  ShownBar shown;
  shown.Bar->MoveTo(100);
  ShownBar::Settle();
  PaintedWidths painted(shown.Bar);
  shown.Bar->MoveTo(104);
  EXPECT_TRUE(painted.Widths.isEmpty()); // with the window's next flush, not at once
  ShownBar::Settle();
  ASSERT_FALSE(painted.Widths.isEmpty());
  for (int width : painted.Widths)
    EXPECT_LT(width, shown.Bar->width() / 2);
  EXPECT_EQ(shown.Bar->value(), 104);
}

// Forward, back to the start as a new page does, to the end and back.
TEST(DumpProgressBar, LooksAsPaintedWholeAfterEachMoveUnderEveryStyle) {
  const QString styleBefore = QApplication::style()->name();
  for (const QString& key : QStyleFactory::keys()) {
    QApplication::setStyle(key);
    ShownBar shown;
    for (int value : {1, 37, 38, 80, 200, 0, 120, 255, 254, 0}) {
      shown.Bar->MoveTo(value);
      ShownBar::Settle();
      EXPECT_EQ(shown.OnScreen(), shown.Whole()) << key.toStdString() << " at " << value;
    }
  }
  QApplication::setStyle(styleBefore);
}
