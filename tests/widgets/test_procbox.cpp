// The processing report box: its reset on show, its placement, close gating.
#include "PromptTest.h"

#include "widgets/Dialogs.h"
#include "widgets/ProgressBox.h"
#include "widgets/WidgetParts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace {
class ProcboxTest : public PromptTest {};

void PressEsc(QWidget* w) {
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &esc);
}
} // namespace

TEST_F(ProcboxTest, CreatedHiddenWithCancelDisabled) {
  QWidget owner;
  ProgressBox box(&owner);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.windowTitle(), "Processing Report");
  EXPECT_EQ(box.size(), QSize(329, 123));
  EXPECT_EQ(box.minimumSize(), box.maximumSize());
  EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(TaskLabel(box)->text(), "Label1");
  EXPECT_EQ(DetailLabel(box)->text(), "Label1");
  EXPECT_EQ(CancelButton(box)->text(), "&Cancel");
  EXPECT_FALSE(CancelButton(box)->isEnabled());
  EXPECT_EQ(ProgressBar(box)->minimum(), 0);
  EXPECT_EQ(ProgressBar(box)->maximum(), 100);
}

// Showing empties the lines and resets the position, but keeps a maximum the
// caller set (the port search sets 50); the box sits over its owner, then
// halfway up to the top of the screen.
TEST_F(ProcboxTest, ShowResetsAndPlacesOverOwnerThenHalvesTop) {
  QWidget owner;
  owner.setGeometry(100, 200, 400, 300);
  owner.show();
  ProgressBox box(&owner);
  TaskLabel(box)->setText("before");
  DetailLabel(box)->setText("before");
  ProgressBar(box)->setRange(10, 50);
  ProgressBar(box)->setValue(30);
  box.show();
  QCoreApplication::processEvents();

  EXPECT_TRUE(TaskLabel(box)->text().isEmpty());
  EXPECT_TRUE(DetailLabel(box)->text().isEmpty());
  EXPECT_EQ(ProgressBar(box)->minimum(), 0);
  EXPECT_EQ(ProgressBar(box)->value(), 0);
  EXPECT_EQ(ProgressBar(box)->maximum(), 50);

  QWidget probe;
  probe.resize(box.frameGeometry().size());
  PlaceOverForm(&owner, &probe);
  EXPECT_EQ(box.pos(), QPoint(probe.x(), probe.y() / 2));
  EXPECT_GT(probe.y(), 200); // the halving is visible

  // Setting the texts while shown works; only showing clears them.
  TaskLabel(box)->setText("Testing COM3");
  QCoreApplication::processEvents();
  EXPECT_EQ(TaskLabel(box)->text(), "Testing COM3");
  CancelButton(box)->setEnabled(true);
  box.close();
}

TEST_F(ProcboxTest, CloseOnlyWhileCancelEnabled) {
  enum Way { CloseBox, Esc, CancelClick };
  const std::vector<std::tuple<const char*, Way, bool, bool>> cases = {
      // name, how, cancel enabled, closed afterwards
      {"close box while running", CloseBox, false, false},
      {"Esc while running", Esc, false, false},
      {"Cancel click while disabled", CancelClick, false, false},
      {"caller's close after enabling", CloseBox, true, true},
      {"Esc once enabled", Esc, true, true},
      {"Cancel click once enabled", CancelClick, true, true},
  };
  for (const auto& [name, way, enabled, closed] : cases) {
    QWidget owner;
    owner.show();
    ProgressBox box(&owner);
    box.show();
    QCoreApplication::processEvents();
    CancelButton(box)->setEnabled(enabled);
    switch (way) {
    case CloseBox:
      box.close();
      break;
    case Esc:
      PressEsc(&box);
      break;
    case CancelClick:
      CancelButton(box)->click();
      break;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(!box.isVisible(), closed) << name;
    CancelButton(box)->setEnabled(true);
    box.close();
  }
}
