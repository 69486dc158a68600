// The report viewer window and its column sort.
#include "ExportTestSupport.h"
#include "TestSupport.h"
#include "protocol/ScopeState.h"
#include "util/export/ListViewExport.h"
#include "util/widgets/FormStorage.h"
#include "util/widgets/xMemoForm.h"

#include <QFontDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTreeWidget>
#include <memory>

namespace {
// A list view with the given rows: caption first, then the cells.
std::unique_ptr<QTreeWidget> MakeList(const QStringList& headers,
                                      const QVector<QStringList>& rows) {
  // The list has no parent, so the caller's unique_ptr owns it; the list in turn owns its items,
  // and they go when it does.
  auto list = std::make_unique<QTreeWidget>();
  list->setHeaderLabels(headers);
  for (const QStringList& r : rows)
    list->addTopLevelItem(new QTreeWidgetItem(r));
  return list;
}

// Reads column 0 from top to bottom. Rows keep their caption through a sort, so this list of
// captions shows the row order that the sort left behind.
QStringList Captions(QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    out << list->topLevelItem(i)->text(0);
  return out;
}

// Gives the captions as displayed, sort marker included: ">" stands in front of the column sorted
// ascending and "<" in front of one sorted descending.
QStringList Headers(QTreeWidget* list) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c)
    out << list->headerItem()->text(c);
  return out;
}

// Points the global IniFileName at a settings file in AppFolder and replaces the document opener
// with a stub that reports success and opens nothing. Forms must be built after SetUp, because
// they are expected to carry these paths.
class MemoFormTest : public QuillmawTest {
protected:
  void SetUp() override {
    // The base class goes first, since AppFolder is read on the next line.
    QuillmawTest::SetUp();
    IniFileName = AppFolder + "/Harvix.ini";
    SetDocumentOpener([](const QString&) { return true; });
  }
  void TearDown() override {
    // An empty function takes the stub's place, so it does not outlive the test.
    SetDocumentOpener({});
    QuillmawTest::TearDown();
  }
  // A report window as the port search fills it.
  static TMemoForm* NewReport() {
    // No parent owns the form. It has WA_DeleteOnClose set, so a test ends it by closing it and
    // must not delete it as well.
    auto* form = new TMemoForm(nullptr);
    form->setWindowTitle("COM Port Details");
    // The list starts hidden and disabled; without this call it could not be seen or clicked.
    form->ShowListView();
    form->SetViewColours();
    form->LVData->setHeaderLabels({"No", "Desc", "COM1"});
    for (int i = 1; i <= 3; ++i)
      form->LVData->addTopLevelItem(
          new QTreeWidgetItem(QStringList{QString::number(i), "Row " + QString::number(i), "v"}));
    return form;
  }
};
} // namespace

// Column 0 is clicked first and would take the marker away from ">Desc"; column 1 is clicked next
// and would flip it to "<Desc". With no rows or one row, neither may happen.
TEST(SortListViewByColumn, FewerThanTwoRowsChangeNothingNotEvenTheMarkers) {
  for (int rows = 0; rows < 2; ++rows) {
    QVector<QStringList> data;
    if (rows == 1) data << QStringList{"1", "x"};
    auto list = MakeList({"No", ">Desc"}, data);
    SortListViewByColumn(list.get(), 0);
    SortListViewByColumn(list.get(), 1);
    EXPECT_EQ(Headers(list.get()), QStringList({"No", ">Desc"})) << rows << " rows";
    EXPECT_EQ(list->topLevelItemCount(), rows);
  }
}

TEST(SortListViewByColumn, ClicksOnDescToggleTheMarkerAndAnotherColumnTakesIt) {
  auto list = MakeList(
      {"No", "Desc", "COM1"},
      {{"1", "Parity", "a"}, {"2", "Baud Rate", "b"}, {"3", "StopBits", "c"}, {"4", "Enum", "d"}});
  // Ascending by Desc gives Baud Rate, Enum, Parity, StopBits, which are the captions 2, 4, 1, 3.
  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Headers(list.get()), QStringList({"No", ">Desc", "COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"2", "4", "1", "3"}));
  EXPECT_EQ(list->topLevelItem(0)->text(2), "b") << "cells travel with their row";

  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Headers(list.get()), QStringList({"No", "<Desc", "COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"3", "1", "4", "2"}));

  // A newly clicked column starts ascending, whatever direction the previous one had, and the old
  // column loses its marker.
  SortListViewByColumn(list.get(), 2);
  EXPECT_EQ(Headers(list.get()), QStringList({"No", "Desc", ">COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"1", "2", "3", "4"}));

  // A marker the user left in a caption is honoured as the current direction.
  list->headerItem()->setText(0, ">No");
  // The marker is taken off COM1 by hand, so ">No" is the one marker left. Column 0 then counts as
  // already ascending and the click turns it descending.
  list->headerItem()->setText(2, "COM1");
  SortListViewByColumn(list.get(), 0);
  EXPECT_EQ(Headers(list.get()), QStringList({"<No", "Desc", "COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"4", "3", "2", "1"}));
}

TEST(SortListViewByColumn, CaptionsSortAsTextInBothDirections) {
  QVector<QStringList> rows;
  // The rows go in from 123 down to 1, so a sort that did nothing, or compared the captions as
  // numbers, would not give the expected order.
  for (int i = 123; i >= 1; --i)
    rows << QStringList{QString::number(i), "x"};
  auto list = MakeList({"No", "Desc"}, rows);
  SortListViewByColumn(list.get(), 0);
  QStringList expected;
  for (int i = 1; i <= 123; ++i)
    expected << QString::number(i);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Captions(list.get()).mid(0, 14),
            QStringList({"1", "10", "100", "101", "102", "103", "104", "105", "106", "107", "108",
                         "109", "11", "110"}));
  EXPECT_EQ(Captions(list.get()), expected);

  SortListViewByColumn(list.get(), 0);
  // The captions are all different, so the descending order is the exact reverse with no ties to
  // settle.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Captions(list.get()), expected);
  EXPECT_EQ(Headers(list.get()), QStringList({"<No", "Desc"}));
}

TEST(SortListViewByColumn, DescendingCaptionsIgnoreAsciiCaseOnly) {
  // "b" comes before "B" but "A" before "a". Breaking ties by letter case, in either direction,
  // would get one of these pairs wrong.
  auto list = MakeList({"No"}, {{"b"}, {"A"}, {"c"}, {"a"}, {"B"}, {"C"}});
  list->headerItem()->setText(0, ">No"); // next click sorts descending
  SortListViewByColumn(list.get(), 0);
  const QStringList got = Captions(list.get());
  // Equal under folding keeps their previous order.
  EXPECT_EQ(got, QStringList({"c", "C", "b", "B", "A", "a"}));
}

TEST(SortListViewByColumn, EqualCellsAreOrderedByTheirCaptions) {
  auto list = MakeList({"No", "Desc", "COM3"}, {{"2", "Reserved", " "},
                                                {"10", "Reserved", " "},
                                                {"1", "Reserved", " "},
                                                {"3", "Parity", " "}});
  // Parity comes first, then the three Reserved rows by caption as text: 1, 10, 2. A sort that
  // merely kept ties in place would leave them as 2, 10, 1.
  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Captions(list.get()), QStringList({"3", "1", "10", "2"}));
  // The tie-break turns round together with the column, so the whole order is reversed and not
  // just the groups.
  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Captions(list.get()), QStringList({"2", "10", "1", "3"}));
}

TEST_F(MemoFormTest, NewWindowHasItsControlsAndStartsWithTheListHidden) {
  QPointer<TMemoForm> form = new TMemoForm(nullptr);
  EXPECT_EQ(form->windowTitle(), "MemoForm x");
  EXPECT_EQ(form->size(), QSize(453, 439));
  EXPECT_TRUE(form->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(form->LVData->isHidden());
  EXPECT_FALSE(form->LVData->isEnabled());
  EXPECT_EQ(form->LVData->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(form->LVData->font().family(), "Courier New");
  EXPECT_EQ(form->LVData->font().pixelSize(), 11);
  EXPECT_EQ(form->StatusBar1->height(), 19);
  QStringList menu;
  for (QAction* a : form->menuBar()->actions()) {
    menu << a->text();
    EXPECT_EQ(a->menu(), nullptr) << "no submenus";
  }
  EXPECT_EQ(menu, QStringList({"Save To File", "Font", "Exit"}));
  EXPECT_EQ(form->mxListViewExport1->TempFolder, AppFolder);
  EXPECT_EQ(form->FormStorage1->IniFileName, IniFileName);

  form->ShowListView();
  EXPECT_FALSE(form->LVData->isHidden());
  EXPECT_TRUE(form->LVData->isEnabled());
  form->SetViewColours();
  EXPECT_EQ(form->LVData->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(form->LVData->palette().color(QPalette::Text), QColor(Qt::black));
  form->close();
  // Closing queues the deletion as a posted event. No event loop runs here, so the event is
  // delivered by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(MemoFormTest, ShowModalReturnsWhenClosedAndTheWindowIsGone) {
  QPointer<TMemoForm> form = NewReport();
  bool wasModal = false;
  // The callback is registered before ShowModal, which blocks until the window closes. It is the
  // callback that closes it, through the Exit action.
  WhenModal<TMemoForm>([&](TMemoForm* f) {
    wasModal = f->isVisible() && f->windowModality() == Qt::ApplicationModal;
    f->Exit1->trigger();
  });
  form->ShowModal();
  EXPECT_TRUE(wasModal);
  // The form is already deleted when ShowModal returns, so whatever a test needs from it has to be
  // copied out inside the callback.
  EXPECT_TRUE(form.isNull());
}

TEST_F(MemoFormTest, HeaderClickSortsAndRightClickAnywhereInTheRowsOpensTheExport) {
  QPointer<TMemoForm> form = NewReport();
  int exportDialogs = 0;
  WhenModal<TMemoForm>([&](TMemoForm* f) {
    // The first click sorts Desc ascending and the second descending, so Row 3 ends up on top.
    emit f->LVData->header()->sectionClicked(1);
    emit f->LVData->header()->sectionClicked(1);
    EXPECT_EQ(f->LVData->headerItem()->text(1), "<Desc");
    EXPECT_EQ(Captions(f->LVData), QStringList({"3", "2", "1"}));
    // One right-click on a row and one below the last row.
    for (int y : {5, f->LVData->viewport()->height() - 3}) {
      // Registered before the press is sent, because the export dialog opens while the event is
      // being handled and has to be cancelled from there.
      WhenModal<TExportDialog>([&](TExportDialog* d) {
        ++exportDialogs;
        d->BCancel->click();
      });
      const QPoint at(10, y);
      // The event goes to the viewport, the widget inside an item view that receives mouse input
      // over the rows and the empty space below them.
      QMouseEvent press(QEvent::MouseButtonPress, at, f->LVData->viewport()->mapToGlobal(at),
                        Qt::RightButton, Qt::RightButton, Qt::NoModifier);
      QApplication::sendEvent(f->LVData->viewport(), &press);
    }
    WhenModal<TExportDialog>([&](TExportDialog* d) {
      ++exportDialogs;
      d->BCancel->click();
    });
    f->SaveToFile1->trigger();
    f->close();
  });
  form->ShowModal();
  // Two right-clicks and one Save To File make three dialogs.
  EXPECT_EQ(exportDialogs, 3);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("\n").toStdString();
}

TEST_F(MemoFormTest, FontDialogAppliesTheChosenFontAndCancelKeepsTheOld) {
  QPointer<TMemoForm> form = NewReport();
  // A known starting font shows that the dialog opens with the list's own font selected.
  form->LVData->setFont(QFont("DejaVu Sans", 13));
  WhenModal<QFontDialog>([](QFontDialog* d) {
    EXPECT_EQ(d->currentFont().family(), "DejaVu Sans");
    EXPECT_EQ(d->currentFont().pointSize(), 13);
    QFont f("DejaVu Serif");
    f.setPointSize(14);
    f.setBold(true);
    d->setCurrentFont(f);
    d->accept();
  });
  form->Font1->trigger();
  EXPECT_EQ(form->LVData->font().family(), "DejaVu Serif");
  EXPECT_EQ(form->LVData->font().pointSize(), 14);
  EXPECT_TRUE(form->LVData->font().bold());

  const QFont before = form->LVData->font();
  WhenModal<QFontDialog>([](QFontDialog* d) {
    d->setCurrentFont(QFont("DejaVu Sans Mono", 30));
    d->reject();
  });
  form->Font1->trigger();
  EXPECT_EQ(form->LVData->font(), before);
  form->close();
}

TEST_F(MemoFormTest, PlacementComesBackWhenTheNextReportOpens) {
  WhenModal<TMemoForm>([](TMemoForm* f) {
    f->move(137, 61);
    f->resize(520, 300);
    f->close();
  });
  NewReport()->ShowModal();

  QSettings ini(IniFileName, QSettings::IniFormat);
  // NormPos holds left, top, right and bottom, not a size: 137 + 520 = 657 and 61 + 300 = 361.
  EXPECT_EQ(ini.value("TMemoForm/NormPos").toString(), "137,61,657,361");
  EXPECT_EQ(ini.value("TMemoForm/ShowCmd").toInt(), 1);

  QPoint pos;
  QSize size;
  WhenModal<TMemoForm>([&](TMemoForm* f) {
    // Position and size are taken before maximizing, so they are the values restored from the
    // first report. Closing while maximized then prepares the third opening.
    pos = f->pos();
    size = f->size();
    f->showMaximized();
    f->close();
  });
  NewReport()->ShowModal();
  EXPECT_EQ(pos, QPoint(137, 61));
  EXPECT_EQ(size, QSize(520, 300));

  bool maximized = false;
  WhenModal<TMemoForm>([&](TMemoForm* f) {
    maximized = f->isMaximized();
    f->close();
  });
  NewReport()->ShowModal();
  EXPECT_TRUE(maximized);
}

TEST_F(MemoFormTest, PlacementOffEveryScreenKeepsOnlyTheSize) {
  {
    // The inner scope destroys the QSettings object, which writes the values to disk before the
    // form reads the file.
    QSettings ini(IniFileName, QSettings::IniFormat);
    ini.setValue("TMemoForm/NormPos", "-30000,-30000,-29500,-29600");
    ini.setValue("TMemoForm/ShowCmd", 1);
  }
  QPoint pos;
  QSize size;
  WhenModal<TMemoForm>([&](TMemoForm* f) {
    pos = f->pos();
    size = f->size();
    f->close();
  });
  NewReport()->ShowModal();
  // The size comes from the stored corners: -29500 + 30000 = 500 wide and -29600 + 30000 = 400
  // high. The position is checked loosely, as it depends on where the window is placed.
  EXPECT_EQ(size, QSize(500, 400));
  EXPECT_GT(pos.x(), -1000);
}

// A placement far larger than any screen would open a modal window that cannot
// be painted and blocks the program; the report opens within the screen.
TEST_F(MemoFormTest, HugeStoredPlacementOpensWithinTheScreen) {
  {
    QSettings ini(IniFileName, QSettings::IniFormat);
    ini.setValue("TMemoForm/NormPos", "0,0,2147483647,2147483647");
    ini.setValue("TMemoForm/ShowCmd", 1);
  }
  QRect shown;
  QRect avail;
  WhenModal<TMemoForm>([&](TMemoForm* f) {
    shown = QRect(f->pos(), f->size());
    // The available area is that of the screen the form opened on, and is read while the form
    // still exists.
    avail = f->screen()->availableGeometry();
    f->close();
  });
  NewReport()->ShowModal();
  EXPECT_TRUE(avail.contains(shown)) << shown.width() << "x" << shown.height();
}
