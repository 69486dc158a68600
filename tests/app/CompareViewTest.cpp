// "Compare Dumps…" in the window: two dumps made by Run, one byte changed in the
// handbox between them, and the report viewer's list names that address.
#include "AppFixture.h"

#include "app/CompareView.h"
#include "widgets/HexSpinEdit.h"
#include "widgets/MemoForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

namespace {
QStringList RowTexts(const QTreeWidgetItem* item) {
  QStringList texts;
  for (int c = 0; c < item->columnCount(); ++c)
    texts << item->text(c);
  return texts;
}

struct Shown {
  QString Title;
  QStringList Columns;
  QList<QStringList> Rows;
  QString SelectedBytes; // below the list once the first row is selected
  QString Status;
  bool ReturnedAtOnce = false; // the menu's command was over while the viewer was still up
};

// Answers the pick with files and reads the viewer once it shows, then closes it;
// without a viewer, waits until the window has told why.
Shown CompareThroughTheMenu(MainWindow& w, const QStringList& files, bool viewerExpected = true) {
  w.SetPickDumpsHook([files](QWidget*) { return files; });
  Shown shown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* form = qobject_cast<MemoForm*>(QApplication::activeModalWidget());
    if (!form || !form->isVisible()) return;
    poll.stop();
    shown.Title = form->windowTitle();
    QTreeWidget* list = form->DataList();
    for (int c = 0; c < list->columnCount(); ++c)
      shown.Columns << list->headerItem()->text(c);
    for (int r = 0; r < list->topLevelItemCount(); ++r)
      shown.Rows << RowTexts(list->topLevelItem(r));
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    if (auto* text = form->findChild<QPlainTextEdit*>("ComparisonBytesText"))
      shown.SelectedBytes = text->toPlainText();
    shown.Status = form->statusBar()->currentMessage();
    form->close();
  });
  poll.start(20);
  CompareDumpsAction(w)->trigger();
  shown.ReturnedAtOnce = poll.isActive();
  w.SetPickDumpsHook({});
  if (viewerExpected)
    EXPECT_TRUE(PumpUntil([&] { return !poll.isActive(); }, 5000)) << "the viewer did not show";
  else
    PumpUntil([] { return !QApplication::activeModalWidget(); }, 5000);
  return shown;
}
} // namespace

TEST_F(AppTest, CompareDumpsListsTheAddressThatChangedBetweenTwoRuns) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  FromPageBox(w)->SetValue(2);
  ToPageBox(w)->SetValue(3);
  const QString before = DumpPath("before.bin"), after = DumpPath("after.bin");
  ClickRun(before);
  Sim->SetMemory(0x038456, 'Z');
  LowRamCheck(w)->setChecked(true); // another layout: page 02 from its low part on
  ClickRun(after);
  ASSERT_TRUE(QFile::exists(before + ".json") && QFile::exists(after + ".json"));

  const Shown shown = CompareThroughTheMenu(w, {before, after});
  EXPECT_TRUE(shown.ReturnedAtOnce) << "the viewer ran a loop of its own";
  EXPECT_EQ(shown.Title, "Compare Dumps");
  EXPECT_EQ(shown.Columns, ComparisonColumns());
  ASSERT_EQ(shown.Rows.size(), 2);
  EXPECT_EQ(shown.Rows[0],
            QStringList({"Differs", "03h", "8456h", "8456h", "1", "1", "008456h", "010456h"}));
  EXPECT_EQ(shown.Rows[1].mid(0, 5), QStringList({"Only in B", "02h", "0000h", "7FFFh", "32768"}));
  EXPECT_TRUE(shown.SelectedBytes.contains("038456") &&
              shown.SelectedBytes.simplified().endsWith(" B 5A Z"))
      << shown.SelectedBytes.toStdString();
  EXPECT_TRUE(shown.Status.contains("1 of 65536 bytes compared differ"))
      << shown.Status.toStdString();

  // A dump without its description cannot be laid out here: the window says so.
  ASSERT_TRUE(QFile::remove(after + ".json"));
  Replies.clear();
  const Shown refused = CompareThroughTheMenu(w, {before, after}, false);
  EXPECT_TRUE(refused.Title.isEmpty());
  const QString told = DialogsOf("Show").join('|');
  EXPECT_TRUE(told.contains("Cannot compare the dumps") && told.contains("has no description"))
      << told.toStdString();
}

// The pick dialog is opened over the window, which goes on running; its Cancel
// compares nothing.
TEST_F(AppTest, ComparePickDialogOpensWithoutALoopOfItsOwn) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(false);
  bool blocked = false;
  QTimer rescue; // the command would otherwise wait here for ever
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [&] {
    blocked = true;
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  rescue.start(3000);
  CompareDumpsAction(w)->trigger();
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  ASSERT_TRUE(dialog && dialog->isVisible()) << "the pick dialog was not open after the command";
  EXPECT_EQ(dialog->windowTitle(), "Compare Dumps: pick two dumps");
  rescue.stop();
  EXPECT_FALSE(blocked);
  dialog->reject();
  EXPECT_TRUE(PumpUntil([] { return !QApplication::activeModalWidget(); }, 5000));
  EXPECT_TRUE(DialogsOf("Show").isEmpty()) << Dialogs.join("|").toStdString();
}
