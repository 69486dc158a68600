// The report viewer window and its column sort.
#include "PromptTest.h"
#include "util/AppPaths.h"
#include "util/ExportTestSupport.h"
#include "widgets/FormStorage.h"
#include "widgets/ListFontDialog.h"
#include "widgets/ListViewExport.h"
#include "widgets/MemoForm.h"
#include "widgets/WhenModal.h"
#include "widgets/WidgetParts.h"

#include <QColorDialog>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTreeWidget>
#include <cmath>
#include <memory>

namespace {
// Opens the font dialog from the menu and returns once it has been answered
// and its answer applied.
void ChooseFont(MemoForm& form) {
  // Tests must install their WhenModal handler before calling this. The wait ends both when no
  // modal widget is left and when another kind of dialog is on top, since qobject_cast gives null
  // in either case.
  FontAction(form)->trigger();
  PumpUntil([] { return !qobject_cast<QFontDialog*>(QApplication::activeModalWidget()); }, 5000);
}

// Shows the report modally and returns once the user has closed it (closing
// deletes it, deferred).
void ShowUntilClosed(MemoForm* form) {
  QPointer<MemoForm> self(form);
  form->OpenModal();
  QEventLoop loop;
  // The quit hangs on destruction, not on hiding. The deferred delete needs a running loop to be
  // carried out, and by the time destroyed is emitted the callers' QPointers to the form are
  // already null.
  QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
  if (self) loop.exec(QEventLoop::DialogExec);
}

// A list view with the given rows: caption first, then the cells.
std::unique_ptr<QTreeWidget> MakeList(const QStringList& headers,
                                      const QVector<QStringList>& rows) {
  // The tree takes ownership of each item added to it, so the unique_ptr is the only owner a test
  // has to keep.
  auto list = std::make_unique<QTreeWidget>();
  list->setHeaderLabels(headers);
  for (const QStringList& r : rows)
    list->addTopLevelItem(new QTreeWidgetItem(r));
  return list;
}

// Column 0 from top to bottom. The sort tests use these texts as row identities to read off the
// order after a click.
QStringList Captions(QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    out << list->topLevelItem(i)->text(0);
  return out;
}

// The sort direction is kept in these texts: ">Desc" means ascending by Desc, "<Desc" descending,
// and a bare caption means the column is not the sorted one.
QStringList Headers(QTreeWidget* list) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c)
    out << list->headerItem()->text(c);
  return out;
}

// Fixture for tests that need a whole report window. The settings path is set for each test, and
// the window's placement is written to and read from that ini file, so a test can store a
// placement first or inspect it afterwards.
class MemoFormTest : public PromptTest {
protected:
  void SetUp() override {
    PromptTest::SetUp();
    IniFileName = AppFolder + "/Harvix.ini";
    // Answers true without opening anything, so a document handed to the opener starts no outside
    // program during a test.
    SetDocumentOpener([](const QString&) { return true; });
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the stub goes first, then the base class cleans up.
    SetDocumentOpener({});
    PromptTest::TearDown();
  }
  // A report window as the port search fills it.
  static MemoForm* NewReport() {
    // The window has no parent and is deleted by its own close (WA_DeleteOnClose), so every test
    // that takes one must see it closed. Callers that look at it afterwards hold it in a QPointer.
    auto* form = new MemoForm(nullptr);
    form->setWindowTitle("COM Port Details");
    form->ShowListView();
    form->SetViewColours();
    form->DataList()->setHeaderLabels({"No", "Desc", "COM1"});
    // Captions and descriptions both rise with the row number, so a descending sort on Desc must
    // give 3, 2, 1.
    for (int i = 1; i <= 3; ++i)
      form->DataList()->addTopLevelItem(
          new QTreeWidgetItem(QStringList{QString::number(i), "Row " + QString::number(i), "v"}));
    return form;
  }
  // Where a report opens under a stored placement, and the screen it opens on.
  struct Opened {
    QRect Shown, Available;
  };
  // normPos is "left,top,right,bottom", with edges rather than a size: "137,61,657,361" is a
  // window at 137,61 of 520 by 300.
  static Opened OpenUnderPlacement(const QString& normPos) {
    {
      // The inner scope matters: the QSettings destructor writes pending changes out, so the
      // placement is in the file before the report is created and reads it.
      QSettings ini(IniFileName, QSettings::IniFormat);
      ini.setValue("TMemoForm/NormPos", normPos);
      // 1 is what a window closed in its normal, not maximized, state stores;
      // PlacementComesBackWhenTheNextReportOpens checks that.
      ini.setValue("TMemoForm/ShowCmd", 1);
    }
    Opened opened;
    // Installed before ShowUntilClosed because that call blocks until the form is gone. The
    // handler is also the last chance to read the geometry, as its close leads to the deletion.
    WhenModal<MemoForm>([&](MemoForm* f) {
      // pos() is the corner of the window frame while size() leaves the frame out, which makes
      // this rectangle differ from both geometry() and frameGeometry() when there is a frame.
      opened.Shown = QRect(f->pos(), f->size());
      opened.Available = f->screen()->availableGeometry();
      f->close();
    });
    ShowUntilClosed(NewReport());
    return opened;
  }
};
} // namespace

// With more rows the first call would move the marker to No and the second would bring it back or
// flip it. With none or one, the early exit must come before the captions are touched.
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

// Follows one list through four sorts, each starting from the order and markers the last one left.
// A newly chosen column starts ascending, and a repeated click reverses it: Baud Rate, Enum,
// Parity, StopBits are rows 2, 4, 1, 3, then 3, 1, 4, 2.
TEST(SortListViewByColumn, ClicksOnDescToggleTheMarkerAndAnotherColumnTakesIt) {
  auto list = MakeList(
      {"No", "Desc", "COM1"},
      {{"1", "Parity", "a"}, {"2", "Baud Rate", "b"}, {"3", "StopBits", "c"}, {"4", "Enum", "d"}});
  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Headers(list.get()), QStringList({"No", ">Desc", "COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"2", "4", "1", "3"}));
  EXPECT_EQ(list->topLevelItem(0)->text(2), "b") << "cells travel with their row";

  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Headers(list.get()), QStringList({"No", "<Desc", "COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"3", "1", "4", "2"}));

  SortListViewByColumn(list.get(), 2);
  EXPECT_EQ(Headers(list.get()), QStringList({"No", "Desc", ">COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"1", "2", "3", "4"}));

  // A marker the user left in a caption is honoured as the current direction.
  list->headerItem()->setText(0, ">No");
  // Takes the marker off COM1 by hand, so No is the only marked column when the sort reads the
  // captions. ">No" then counts as already ascending and the click turns it to "<No".
  list->headerItem()->setText(2, "COM1");
  SortListViewByColumn(list.get(), 0);
  EXPECT_EQ(Headers(list.get()), QStringList({"<No", "Desc", "COM1"}));
  EXPECT_EQ(Captions(list.get()), QStringList({"4", "3", "2", "1"}));
}

TEST(SortListViewByColumn, CaptionsSortAsTextInBothDirections) {
  QVector<QStringList> rows;
  // Filled from 123 down to 1, so the list starts in neither of the two orders expected. As text
  // "10" and "100" come before "2", which a numeric sort would put the other way round.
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
  // A plain reversal is right only because all 123 captions differ. Captions that compare equal
  // keep their order instead, as the next test shows.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Captions(list.get()), expected);
  EXPECT_EQ(Headers(list.get()), QStringList({"<No", "Desc"}));
}

TEST(SortListViewByColumn, DescendingCaptionsIgnoreAsciiCaseOnly) {
  auto list = MakeList({"No"}, {{"b"}, {"A"}, {"c"}, {"a"}, {"B"}, {"C"}});
  list->headerItem()->setText(0, ">No"); // next click sorts descending
  SortListViewByColumn(list.get(), 0);
  // Descending must not be done by reversing an ascending result: that would turn A a b B c C into
  // C c B b a A. Here c came before C, b before B and A before a in the input, and they stay so.
  const QStringList got = Captions(list.get());
  // Equal under folding keeps their previous order.
  EXPECT_EQ(got, QStringList({"c", "C", "b", "B", "A", "a"}));
}

// The three Reserved rows tie on Desc and fall back to their captions as text: 1, 10, 2. The
// tie-break follows the direction too: a merely stable second sort would leave them as 1, 10, 2
// instead of 2, 10, 1.
TEST(SortListViewByColumn, EqualCellsAreOrderedByTheirCaptions) {
  auto list = MakeList({"No", "Desc", "COM3"}, {{"2", "Reserved", " "},
                                                {"10", "Reserved", " "},
                                                {"1", "Reserved", " "},
                                                {"3", "Parity", " "}});
  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Captions(list.get()), QStringList({"3", "1", "10", "2"}));
  SortListViewByColumn(list.get(), 1);
  EXPECT_EQ(Captions(list.get()), QStringList({"2", "10", "1", "3"}));
}

TEST_F(MemoFormTest, NewWindowHasItsControlsAndStartsWithTheListHidden) {
  QPointer<MemoForm> form = new MemoForm(nullptr);
  EXPECT_EQ(form->windowTitle(), "MemoForm x");
  EXPECT_EQ(form->size(), QSize(453, 439));
  EXPECT_TRUE(form->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(form->DataList()->isHidden());
  EXPECT_FALSE(form->DataList()->isEnabled());
  EXPECT_EQ(form->DataList()->editTriggers(), QAbstractItemView::NoEditTriggers);
  // Courier New where installed, else the system's fixed-width font.
  const QString listFamily =
      QFontDatabase::hasFamily("Courier New")
          ? QString("Courier New")
          : QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  EXPECT_EQ(form->DataList()->font().family(), listFamily);
  EXPECT_EQ(form->DataList()->font().pixelSize(), 11);
  EXPECT_EQ(form->statusBar()->height(), 19);
  QStringList menu;
  for (QAction* a : form->menuBar()->actions()) {
    menu << a->text();
    EXPECT_EQ(a->menu(), nullptr) << "no submenus";
  }
  EXPECT_EQ(menu, QStringList({"Save To File", "Font", "Exit"}));
  EXPECT_EQ(ListExporter(*form)->TempFolder, AppFolder);
  EXPECT_EQ(form->FormStorageForTest().IniFileName, IniFileName);

  form->ShowListView();
  EXPECT_FALSE(form->DataList()->isHidden());
  EXPECT_TRUE(form->DataList()->isEnabled());
  form->SetViewColours();
  EXPECT_EQ(form->DataList()->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(form->DataList()->palette().color(QPalette::Text), QColor(Qt::black));
  form->close();
  // No event loop runs in this test, so the deletion that close() deferred has to be delivered by
  // hand. Without this line the pointer would still be set at the check below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(MemoFormTest, ShowModalReturnsWhenClosedAndTheWindowIsGone) {
  QPointer<MemoForm> form = NewReport();
  // Noted from inside the handler, because once ShowUntilClosed returns the form no longer exists
  // and cannot be asked.
  bool wasModal = false;
  WhenModal<MemoForm>([&](MemoForm* f) {
    wasModal = f->isVisible() && f->windowModality() == Qt::ApplicationModal;
    ExitAction(*f)->trigger();
  });
  ShowUntilClosed(form);
  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(form.isNull());
}

TEST_F(MemoFormTest, HeaderClickSortsAndRightClickAnywhereInTheRowsOpensTheExport) {
  QPointer<MemoForm> form = NewReport();
  int exportDialogs = 0;
  WhenModal<MemoForm>([&](MemoForm* f) {
    // Emitting the header's signal stands in for a click on Desc. The first sorts ascending, the
    // second descending, hence "<Desc" and the reversed rows.
    emit f->DataList()->header()->sectionClicked(1);
    emit f->DataList()->header()->sectionClicked(1);
    EXPECT_EQ(f->DataList()->headerItem()->text(1), "<Desc");
    EXPECT_EQ(Captions(f->DataList()), QStringList({"3", "2", "1"}));
    // One right-click on a row and one below the last row.
    for (int y : {5, f->DataList()->viewport()->height() - 3}) {
      WhenModal<ExportDialog>([&](ExportDialog* d) {
        ++exportDialogs;
        CancelButton(*d)->click();
      });
      const QPoint at(10, y);
      QMouseEvent press(QEvent::MouseButtonPress, at, f->DataList()->viewport()->mapToGlobal(at),
                        Qt::RightButton, Qt::RightButton, Qt::NoModifier);
      // Each dialog is answered from the loop before the next export is asked for.
      const int before = exportDialogs;
      // Sent to the viewport, the widget that covers the rows and the empty space below them, and
      // in whose coordinates the point is given.
      QApplication::sendEvent(f->DataList()->viewport(), &press);
      PumpUntil([&] { return exportDialogs > before; }, 5000);
    }
    // The third export comes from the menu action, which must lead to the same dialog as the two
    // right-clicks. The form is closed only after this one has been answered, so no dialog
    // outlives its window.
    WhenModal<ExportDialog>([&](ExportDialog* d) {
      ++exportDialogs;
      CancelButton(*d)->click();
    });
    SaveToFileAction(*f)->trigger();
    PumpUntil([&] { return exportDialogs == 3; }, 5000);
    f->close();
  });
  ShowUntilClosed(form);
  EXPECT_EQ(exportDialogs, 3);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("\n").toStdString();
}

TEST_F(MemoFormTest, FontDialogAppliesTheChosenFontAndCancelKeepsTheOld) {
  QPointer<MemoForm> form = NewReport();
  // A known font in points, so the values the dialog must open with do not depend on which
  // fixed-width face the machine has.
  form->DataList()->setFont(QFont("DejaVu Sans", 13));
  WhenModal<QFontDialog>([](QFontDialog* d) {
    EXPECT_EQ(d->currentFont().family(), "DejaVu Sans");
    EXPECT_EQ(d->currentFont().pointSize(), 13);
    QFont f("DejaVu Serif");
    f.setPointSize(14);
    f.setBold(true);
    d->setCurrentFont(f);
    d->accept();
  });
  ChooseFont(*form);
  EXPECT_EQ(form->DataList()->font().family(), "DejaVu Serif");
  EXPECT_EQ(form->DataList()->font().pointSize(), 14);
  EXPECT_TRUE(form->DataList()->font().bold());

  // The second round selects another family and size before rejecting, so a list that followed the
  // dialog's selection while it was open would fail here.
  const QFont before = form->DataList()->font();
  WhenModal<QFontDialog>([](QFontDialog* d) {
    d->setCurrentFont(QFont("DejaVu Sans Mono", 30));
    d->reject();
  });
  ChooseFont(*form);
  EXPECT_EQ(form->DataList()->font(), before);
  form->close();
}

// ctest runs this once more with a system whose monospace face is proportional
// (FixedListFontWithProportionalMonospace): any face that draws at one width
// must do then.
TEST(FixedListFont, FallsBackToTheSystemFixedFontAtTheSamePixelHeight) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Empty when the system's own fixed font is not drawn at one width. The case for the missing
  // face then accepts any family, but the pixel size and the width are still checked.
  const QString fixedFamily = DrawsFixedWidth(fixed) ? QFontInfo(fixed).family() : QString();
  struct {
    QString Wanted;
    QString Family; // empty: any
  } cases[] = {
      {"DejaVu Sans Mono", "DejaVu Sans Mono"}, // installed with the build packages
      {"Quillmaw No Such Face", fixedFamily},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Wanted.toStdString());
    const QFont font = FixedListFont(c.Wanted, 11);
    if (!c.Family.isEmpty()) {
      EXPECT_EQ(font.family(), c.Family);
    }
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_TRUE(DrawsFixedWidth(font));
  }
}

// A face is fixed by its advances, not by its fixed-pitch flag, which Noto Sans
// Mono (a desktop's usual monospace face) leaves unset.
TEST(FixedListFont, AFaceIsFixedWhenItsCharactersAreAllOneWidth) {
  struct {
    const char* Family;
    bool Fixed;
    bool Installed; // with the build packages
  } cases[] = {
      {"DejaVu Sans Mono", true, true},
      {"DejaVu Sans", false, true},
      {"Noto Sans Mono", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Family);
    if (!QFontDatabase::hasFamily(c.Family)) {
      // A missing face is a failure only if the build packages should have brought it. Noto Sans
      // Mono is simply skipped where it is absent.
      EXPECT_FALSE(c.Installed);
      continue;
    }
    QFont font(c.Family);
    font.setPixelSize(11);
    // Qt quietly substitutes another family for one it cannot match, and measuring the substitute
    // would say nothing about the face named in the case.
    ASSERT_EQ(QFontInfo(font).family(), c.Family);
    EXPECT_EQ(DrawsFixedWidth(font), c.Fixed);
  }
}

// The dialog must show the face the list is drawn in, not the first of its list
// for a family that is not installed, and OK on that must leave the list alone.
TEST_F(MemoFormTest, FontDialogOpensOnTheShownFontAndOkWithoutChangeKeepsIt) {
  QPointer<MemoForm> form = NewReport();
  const QFont before = form->DataList()->font();
  const QPalette colours = form->DataList()->palette();
  // QFont holds what was asked for, QFontInfo what is really drawn. The two differ when the
  // requested family is not installed, and the dialog has to show the latter.
  const QFontInfo shown(before);
  // The expectations in the handler run only if the dialog appears; this flag makes the test fail
  // if it never does.
  bool opened = false;
  WhenModal<QFontDialog>([&](QFontDialog* d) {
    opened = true;
    EXPECT_EQ(d->currentFont().family(), shown.family());
    EXPECT_EQ(d->currentFont().styleName(), shown.styleName());
    EXPECT_EQ(d->currentFont().pointSize(), shown.pointSize());
    EXPECT_FALSE(d->currentFont().italic());
    d->accept();
  });
  ChooseFont(*form);
  EXPECT_TRUE(opened);
  EXPECT_EQ(form->DataList()->font(), before);
  // The list font is sized in pixels but the dialog works in points. Taking over the dialog's font
  // on an unchanged OK would lose the pixel size, and pixelSize() would then return -1.
  EXPECT_EQ(form->DataList()->font().pixelSize(), 11);
  EXPECT_EQ(form->DataList()->palette(), colours);
  form->close();
}

TEST_F(MemoFormTest, FontDialogColourButtonColoursTheListText) {
  QPointer<MemoForm> form = NewReport();
  const QFont font = form->DataList()->font();
  // Pick a colour in the colour dialog, then end the font dialog with ok.
  auto choose = [&](const QColor& opensOn, const QColor& colour, bool ok) {
    // The colours and the flag are captured by value, so the handler does not depend on the
    // arguments of the call that installed it.
    WhenModal<QFontDialog>([&, opensOn, colour, ok](QFontDialog* d) {
      auto* button = d->findChild<QPushButton*>("ColourButton");
      if (!button) {
        ADD_FAILURE() << "the font dialog has no colour button";
        // Ends the font dialog even though the test has failed, so that ChooseFont is not left
        // waiting for an answer.
        d->reject();
        return;
      }
      // Set up before the click, since the click is what opens the colour dialog. The wait after
      // it lets that dialog finish before the font dialog beneath is ended.
      WhenModal<QColorDialog>([opensOn, colour](QColorDialog* c) {
        EXPECT_EQ(c->currentColor(), opensOn) << "opens on the list's colour";
        c->setCurrentColor(colour);
        c->accept();
      });
      button->click();
      PumpUntil([] { return !qobject_cast<QColorDialog*>(QApplication::activeModalWidget()); },
                5000);
      if (ok)
        d->accept();
      else
        d->reject();
    });
    ChooseFont(*form);
  };
  choose(Qt::black, QColor(200, 0, 0), true);
  EXPECT_EQ(form->DataList()->palette().color(QPalette::Text), QColor(200, 0, 0));
  EXPECT_EQ(form->DataList()->font(), font) << "the font stays as it was";

  form->resize(453, 300);
  form->show();
  QApplication::processEvents();
  // The palette alone does not prove the colour is used, since a style sheet can override it when
  // painting. So the drawn pixels are examined as well.
  const QImage image = form->DataList()->viewport()->grab().toImage();
  const QRect row = form->DataList()->visualItemRect(form->DataList()->topLevelItem(2));
  bool redText = false;
  for (int y = row.top(); y <= row.bottom() && !redText; ++y)
    for (int x = row.left(); x < row.left() + form->DataList()->columnWidth(0); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Picks out strongly inked pixels only. The full colour 200,0,0 passes, a half blend with
      // white at about 227,127,127 fails on green and blue, and black text fails on red.
      if (c.red() > 150 && c.green() < 60 && c.blue() < 60) redText = true;
    }
  EXPECT_TRUE(redText) << "the rows are drawn in the chosen colour";
  // Hidden rather than closed, because closing would delete the form that the cancel check still
  // needs.
  form->hide();

  // Cancel drops a colour picked meanwhile.
  choose(QColor(200, 0, 0), QColor(0, 0, 200), false);
  EXPECT_EQ(form->DataList()->palette().color(QPalette::Text), QColor(200, 0, 0));
  form->close();
}

// Three reports in a row share one ini file: the first stores a moved and resized window, the
// second must open there and is closed maximized, the third must open maximized.
TEST_F(MemoFormTest, PlacementComesBackWhenTheNextReportOpens) {
  WhenModal<MemoForm>([](MemoForm* f) {
    f->move(137, 61);
    f->resize(520, 300);
    f->close();
  });
  ShowUntilClosed(NewReport());

  QSettings ini(IniFileName, QSettings::IniFormat);
  // Right and bottom are position plus size: 137 + 520 = 657 and 61 + 300 = 361.
  EXPECT_EQ(ini.value("TMemoForm/NormPos").toString(), "137,61,657,361");
  EXPECT_EQ(ini.value("TMemoForm/ShowCmd").toInt(), 1);

  QPoint pos;
  QSize size;
  WhenModal<MemoForm>([&](MemoForm* f) {
    // Read before showMaximized, which would replace the restored position and size.
    pos = f->pos();
    size = f->size();
    f->showMaximized();
    f->close();
  });
  ShowUntilClosed(NewReport());
  EXPECT_EQ(pos, QPoint(137, 61));
  EXPECT_EQ(size, QSize(520, 300));

  bool maximized = false;
  WhenModal<MemoForm>([&](MemoForm* f) {
    maximized = f->isMaximized();
    f->close();
  });
  ShowUntilClosed(NewReport());
  EXPECT_TRUE(maximized);
}

TEST_F(MemoFormTest, PlacementOffEveryScreenKeepsOnlyTheSize) {
  // The edges give a width of -29500 + 30000 = 500 and a height of -29600 + 30000 = 400. Where the
  // window lands instead is left open; it must only not be far off to the left.
  const Opened opened = OpenUnderPlacement("-30000,-30000,-29500,-29600");
  EXPECT_EQ(opened.Shown.size(), QSize(500, 400));
  EXPECT_GT(opened.Shown.x(), -1000);
}

// A placement far larger than any screen would open a modal window that cannot
// be painted and blocks the program; the report opens within the screen.
TEST_F(MemoFormTest, HugeStoredPlacementOpensWithinTheScreen) {
  // Right and bottom are the largest 32-bit signed integer, so the stored size is at the limit
  // too, and any sum that goes beyond these edges would overflow an int.
  const Opened opened = OpenUnderPlacement("0,0,2147483647,2147483647");
  EXPECT_TRUE(opened.Available.contains(opened.Shown))
      << opened.Shown.width() << "x" << opened.Shown.height();
}

namespace {
// WCAG contrast ratio of two colours, 1 (same) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The channels are made linear first, then weighted by how bright each looks. The weights add
    // up to 1, so white gives 1 and black 0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // Taking the larger over the smaller makes the order of the arguments irrelevant. Black and
  // white give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most common colour of a row's pixels is its background; the pixel that
// stands out most from it is the darkest or brightest part of the text.
double TextContrastInRow(const QImage& image, const QRect& row, QColor* backgroundOut = nullptr) {
  // The row must lie within the image, as each of its pixels is read. An empty row counts nothing
  // and returns 1, the ratio of a colour to itself, so callers have to make sure there is
  // something to measure.
  QHash<QRgb, int> count;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left(); x <= row.right(); ++x)
      ++count[image.pixel(x, y)];
  QRgb background = 0;
  int most = 0;
  for (auto it = count.cbegin(); it != count.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  if (backgroundOut) *backgroundOut = QColor(background);
  double best = 1;
  for (auto it = count.cbegin(); it != count.cend(); ++it)
    best = std::max(best, Contrast(QColor(it.key()), QColor(background)));
  return best;
}
} // namespace

// The grid-line style sheet must not leave a selected row with text in nearly
// its background's colour.
TEST_F(MemoFormTest, SelectedRowKeepsItsTextReadable) {
  QPointer<MemoForm> form = NewReport();
  // A run of H gives many upright strokes, whose pixels come closer to the full text colour than
  // smoothed curves do. The contrast measured is then nearer to that of the text itself.
  form->DataList()->topLevelItem(0)->setText(1, "HHHHHHHHHH");
  form->DataList()->topLevelItem(1)->setText(1, "HHHHHHHHHH");
  form->resize(453, 300);
  form->show();
  form->DataList()->setFocus();
  form->DataList()->setCurrentItem(form->DataList()->topLevelItem(1));
  // Making an item current is expected to select it as well. Without a selected row the comparison
  // below would measure two plain rows.
  ASSERT_TRUE(form->DataList()->topLevelItem(1)->isSelected());
  QApplication::processEvents();

  const QImage image = form->DataList()->viewport()->grab().toImage();
  // Covers the first two columns, where the long text is, and is clipped to the image so that no
  // pixel outside it is read. The trim takes three pixels off the height: a 20 pixel row leaves
  // 17.
  auto rowRect = [&](int row) {
    QRect r = form->DataList()->visualItemRect(form->DataList()->topLevelItem(row));
    r.setWidth(form->DataList()->columnWidth(0) + form->DataList()->columnWidth(1));
    return r.intersected(image.rect()).adjusted(0, 1, 0, -2); // not the grid lines
  };
  ASSERT_FALSE(rowRect(1).isEmpty());
  QColor background;
  const double selected = TextContrastInRow(image, rowRect(1), &background);
  // The unselected row is the control: if the measuring missed the text altogether, this value
  // would be close to 1 and fail first.
  const double plain = TextContrastInRow(image, rowRect(0));
  EXPECT_GT(plain, 4.5) << "black on white";
  // The palette's selection colours, and at least the 3:1 that a UI text needs.
  const QColor highlight = form->DataList()->palette().color(QPalette::Highlight);
  // A ratio near 1 means nearly equal brightness, so a slight difference in the painted shade
  // passes, but a background left white under a dark highlight does not.
  EXPECT_LT(Contrast(background, highlight), 1.1)
      << background.name().toStdString() << " vs " << highlight.name().toStdString();
  EXPECT_GE(selected, 3.0) << "selected row";
  form->close();
}
