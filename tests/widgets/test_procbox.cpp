// The processing report box: its reset on show, its placement, close gating.
#include "PromptTest.h"

#include "widgets/Dialogs.h"
#include "widgets/ProgressBox.h"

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
  TFProcbox box(&owner);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.windowTitle(), "Processing Report");
  EXPECT_EQ(box.size(), QSize(329, 123));
  EXPECT_EQ(box.minimumSize(), box.maximumSize());
  EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(box.Label1->text(), "Label1");
  EXPECT_EQ(box.Label2->text(), "Label1");
  EXPECT_EQ(box.BCancel->text(), "&Cancel");
  EXPECT_FALSE(box.BCancel->isEnabled());
  EXPECT_EQ(box.PBProcess->minimum(), 0);
  EXPECT_EQ(box.PBProcess->maximum(), 100);
}

// Showing empties the lines and resets the position, but keeps a maximum the
// caller set (the port search sets 50); the box sits over its owner, then
// halfway up to the top of the screen.
TEST_F(ProcboxTest, ShowResetsAndPlacesOverOwnerThenHalvesTop) {
  QWidget owner;
  owner.setGeometry(100, 200, 400, 300);
  owner.show();
  TFProcbox box(&owner);
  box.Label1->setText("before");
  box.Label2->setText("before");
  box.PBProcess->setRange(10, 50);
  box.PBProcess->setValue(30);
  box.show();
  QCoreApplication::processEvents();

  EXPECT_TRUE(box.Label1->text().isEmpty());
  EXPECT_TRUE(box.Label2->text().isEmpty());
  EXPECT_EQ(box.PBProcess->minimum(), 0);
  EXPECT_EQ(box.PBProcess->value(), 0);
  EXPECT_EQ(box.PBProcess->maximum(), 50);

  QWidget probe;
  probe.resize(box.frameGeometry().size());
  PlaceOverForm(&owner, &probe);
  EXPECT_EQ(box.pos(), QPoint(probe.x(), probe.y() / 2));
  EXPECT_GT(probe.y(), 200); // the halving is visible

  // Setting the texts while shown works; only showing clears them.
  box.Label1->setText("Testing COM3");
  QCoreApplication::processEvents();
  EXPECT_EQ(box.Label1->text(), "Testing COM3");
  box.BCancel->setEnabled(true);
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
    TFProcbox box(&owner);
    box.show();
    QCoreApplication::processEvents();
    box.BCancel->setEnabled(enabled);
    switch (way) {
    case CloseBox:
      box.close();
      break;
    case Esc:
      PressEsc(&box);
      break;
    case CancelClick:
      box.BCancel->click();
      break;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(!box.isVisible(), closed) << name;
    box.BCancel->setEnabled(true);
    box.close();
  }
}
