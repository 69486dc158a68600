/*
 * Shows a table in a window of its own, with commands to export it, change its font and close. The
 * constructor builds the list hidden and disabled; ShowListView() reveals it, OpenModal() restores
 * the stored placement and shows the window, and closeEvent() stores the placement again. Menu
 * commands, header clicks and the right mouse button run through RunGuarded(), since an exception
 * must not pass into Qt's event loop. SortListViewByColumn() works on a tree widget passed to it
 * and keeps the sort direction in the header captions, with no other state.
 */
#include "widgets/MemoForm.h"

#include "platform/Guard.h"
#include "util/AppPaths.h"
#include "widgets/FormStorage.h"
#include "widgets/ListFontDialog.h"
#include "widgets/ListViewExport.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QStatusBar>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

namespace {
constexpr int kInitialWidth = 453;
constexpr int kInitialHeight = 439;
constexpr int kStatusBarHeight = 19;
constexpr int kListFontPixels = 11;
constexpr int kFormFontPoints = 8;

QString WithoutMarker(const QString& caption) {
  if (caption.startsWith('>') || caption.startsWith('<')) return caption.mid(1);
  return caption;
}

// Case-insensitive by character codes, ASCII letters folded to upper case.
int CompareTextFolded(const QString& a, const QString& b) {
  // The first differing character decides. Both sides are folded first, so "abc" equals "ABC", and
  // "_" (95) comes after every ASCII letter, as Z is 90.
  const int n = std::min(a.size(), b.size());
  for (int i = 0; i < n; ++i) {
    ushort x = a[i].unicode(), y = b[i].unicode();
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  // With the common part equal the shorter text comes first: "ab" before "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

void SortListViewByColumn(QTreeWidget* listView, int column) {
  if (!listView || listView->topLevelItemCount() < 2) return;
  if (column < 0 || column >= listView->columnCount()) return;
  QTreeWidgetItem* head = listView->headerItem();
  const QString clicked = head->text(column);
  // Read before the loop below strips the markers from all captions; afterwards the old direction
  // would be lost.
  const QChar marker = clicked.isEmpty() ? QChar() : clicked.front();
  for (int c = 0; c < listView->columnCount(); ++c)
    head->setText(c, WithoutMarker(head->text(c)));
  // ">" marks an ascending column, "<" a descending one. A click on "Name" or "<Name" sorts
  // upwards and leaves ">Name"; a click on ">Name" sorts downwards and leaves "<Name".
  const bool ascending = marker != '>';
  head->setText(column, (ascending ? ">" : "<") + head->text(column));

  // takeChildren() detaches the rows without deleting them. Until addChildren() puts them back the
  // tree does not own them, so no return may be added in between.
  QList<QTreeWidgetItem*> rows = listView->invisibleRootItem()->takeChildren();
  auto key = [column](const QTreeWidgetItem* item) {
    // The first column's text is appended so that rows with equal cells are ordered by it: two
    // rows with "x" in this column and "a" and "b" in the first compare as "xa" and "xb".
    return column == 0 ? item->text(0) : item->text(column) + item->text(0);
  };
  std::function<bool(const QTreeWidgetItem*, const QTreeWidgetItem*)> before;
  if (column == 0 && !ascending)
    before = [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
      return CompareTextFolded(a->text(0), b->text(0)) > 0;
    };
  else
    before = [key, ascending](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
      const int c = QString::localeAwareCompare(key(a), key(b));
      return ascending ? c < 0 : c > 0;
    };
  // Rows that compare equal keep their former order. The comparison must stay strict, false for
  // equal keys, as the sort requires.
  std::stable_sort(rows.begin(), rows.end(), before);
  listView->invisibleRootItem()->addChildren(rows);
}

MemoForm::MemoForm(QWidget* owner) : QMainWindow(owner) {
  // Closing deletes the form, so it must be created with new, and a pointer to it is no longer
  // valid once the close has been processed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("MemoForm x");
  QFont formFont("MS Sans Serif");
  formFont.setPointSize(kFormFontPoints);
  setFont(formFont);
  resize(kInitialWidth, kInitialHeight);

  m_dataList = new QTreeWidget(this);
  m_dataList->setObjectName("LVData");
  m_dataList->setRootIsDecorated(false);
  m_dataList->setItemsExpandable(false);
  m_dataList->setUniformRowHeights(true);
  m_dataList->setAllColumnsShowFocus(true);
  m_dataList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The rows are ordered by SortListViewByColumn(); the widget's own sorting would rearrange them
  // again.
  m_dataList->setSortingEnabled(false);
  m_dataList->setColumnCount(0);
  // Without clickable sections the header sends no sectionClicked, on which sorting depends.
  m_dataList->header()->setSectionsClickable(true);
  m_dataList->header()->setSectionsMovable(false);
  m_dataList->header()->setStretchLastSection(false);
  // Grid lines between the cells. A style sheet on the items also takes over
  // their selected look, so the selection is given the palette's colours again.
  m_dataList->setStyleSheet("QTreeView::item { border-right: 1px solid #c0c0c0;"
                            " border-bottom: 1px solid #c0c0c0; }"
                            " QTreeView::item:selected { background: palette(highlight);"
                            " color: palette(highlighted-text); }");
  m_dataList->setVisible(false);
  m_dataList->setEnabled(false);
  // Mouse presses on the rows go to the viewport, not to the tree widget itself, so the filter has
  // to sit there.
  m_dataList->viewport()->installEventFilter(this);
  setCentralWidget(m_dataList);
  connect(m_dataList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { RunGuarded([&] { SortByColumn(column); }); });

  m_statusLine = new QStatusBar(this);
  m_statusLine->setObjectName("statusLine");
  m_statusLine->setFixedHeight(kStatusBarHeight);
  m_statusLine->setSizeGripEnabled(true);
  setStatusBar(m_statusLine);

  m_saveToFileAction = menuBar()->addAction("Save To File");
  m_saveToFileAction->setObjectName("saveToFileAction");
  m_fontAction = menuBar()->addAction("Font");
  m_fontAction->setObjectName("fontAction");
  m_exitAction = menuBar()->addAction("Exit");
  m_exitAction->setObjectName("exitAction");
  connect(m_saveToFileAction, &QAction::triggered, this,
          [this] { RunGuarded([&] { SaveToFile(); }); });
  connect(m_fontAction, &QAction::triggered, this, [this] { RunGuarded([&] { ChooseFont(); }); });
  connect(m_exitAction, &QAction::triggered, this, [this] { RunGuarded([&] { CloseWindow(); }); });

  m_fontDialog = new ListFontDialog(this);
  m_fontDialog->setObjectName("fontDialog");

  m_listExporter = new ListViewExport(this);
  m_listExporter->setObjectName("listExporter");
  m_listExporter->ListView = m_dataList;
  m_listExporter->TempFolder = AppFolder;
  m_listExporter->SettingsFile = IniFileName; // the last format chosen is offered again

  m_formStorage = new FormStorage(this, "TMemoForm");
  m_formStorage->IniFileName = IniFileName;

  const QFont listFont = FixedListFont("Courier New", kListFontPixels);
  m_fontDialog->setCurrentFont(FontAsShown(listFont));
  m_dataList->setFont(listFont);
}

MemoForm::~MemoForm() {
  // FormStorage is not a QObject, so no parent deletes it; the other objects made in the
  // constructor are children of the form.
  delete m_formStorage;
}

void MemoForm::ShowListView() {
  m_dataList->setEnabled(true);
  m_dataList->setVisible(true);
}

void MemoForm::SetViewColours() {
  QPalette p = m_dataList->palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  m_dataList->setPalette(p);
}

void MemoForm::OpenModal() {
  // Modality takes effect only when a window is shown, so it is set while the form is still
  // hidden. show() does not wait, so the caller goes on while the form is open.
  setWindowModality(Qt::ApplicationModal);
  const Qt::WindowStates state = m_formStorage->RestoreFormPlacement();
  if (state & Qt::WindowMaximized)
    showMaximized();
  else
    show();
}

void MemoForm::SaveToFile() {
  m_listExporter->Execute();
}

void MemoForm::ChooseFont() {
  // The choice arrives later from the event loop, when the form and its list may be gone; the
  // pointer is then null.
  QPointer<QTreeWidget> list(m_dataList);
  m_fontDialog->Choose(m_dataList->font(), m_dataList->palette().color(QPalette::Text),
                       [list](const QFont& font, const QColor& colour) {
                         if (!list) return;
                         list->setFont(font);
                         // A changed copy is set back, so the palette's other colours, such as the
                         // highlight the style sheet refers to, are kept.
                         QPalette p = list->palette();
                         p.setColor(QPalette::Text, colour);
                         list->setPalette(p);
                       });
}

void MemoForm::CloseWindow() {
  close();
}

void MemoForm::SortByColumn(int column) {
  SortListViewByColumn(m_dataList, column);
}

// The Exit command comes through here as well, by way of close(). Saving has its own guard so that
// a failure in it does not keep the window open.
void MemoForm::closeEvent(QCloseEvent* event) {
  RunGuarded([&] { m_formStorage->SaveFormPlacement(); });
  event->accept();
}

bool MemoForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_dataList->viewport() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    // The press starts an export and goes no further, so it does not change the current row or
    // selection.
    RunGuarded([&] { SaveToFile(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}
