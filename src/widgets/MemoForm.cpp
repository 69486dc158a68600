#include "widgets/MemoForm.h"

#include "platform/Guard.h"
#include "util/AppPaths.h"
#include "widgets/FormStorage.h"
#include "widgets/ListFontDialog.h"
#include "widgets/ListViewExport.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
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
  const int n = std::min(a.size(), b.size());
  for (int i = 0; i < n; ++i) {
    ushort x = a[i].unicode(), y = b[i].unicode();
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

void SortListViewByColumn(QTreeWidget* listView, int column) {
  if (!listView || listView->topLevelItemCount() < 2) return;
  if (column < 0 || column >= listView->columnCount()) return;
  QTreeWidgetItem* head = listView->headerItem();
  const QString clicked = head->text(column);
  const QChar marker = clicked.isEmpty() ? QChar() : clicked.front();
  for (int c = 0; c < listView->columnCount(); ++c)
    head->setText(c, WithoutMarker(head->text(c)));
  const bool ascending = marker != '>';
  head->setText(column, (ascending ? ">" : "<") + head->text(column));

  QList<QTreeWidgetItem*> rows = listView->invisibleRootItem()->takeChildren();
  auto key = [column](const QTreeWidgetItem* item) {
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
  std::stable_sort(rows.begin(), rows.end(), before);
  listView->invisibleRootItem()->addChildren(rows);
}

MemoForm::MemoForm(QWidget* owner) : QMainWindow(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("MemoForm x");
  QFont formFont("MS Sans Serif");
  formFont.setPointSize(kFormFontPoints);
  setFont(formFont);
  resize(kInitialWidth, kInitialHeight);

  dataList = new QTreeWidget(this);
  dataList->setObjectName("LVData");
  dataList->setRootIsDecorated(false);
  dataList->setItemsExpandable(false);
  dataList->setUniformRowHeights(true);
  dataList->setAllColumnsShowFocus(true);
  dataList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dataList->setSortingEnabled(false);
  dataList->setColumnCount(0);
  dataList->header()->setSectionsClickable(true);
  dataList->header()->setSectionsMovable(false);
  dataList->header()->setStretchLastSection(false);
  // Grid lines between the cells. A style sheet on the items also takes over
  // their selected look, so the selection is given the palette's colours again.
  dataList->setStyleSheet("QTreeView::item { border-right: 1px solid #c0c0c0;"
                          " border-bottom: 1px solid #c0c0c0; }"
                          " QTreeView::item:selected { background: palette(highlight);"
                          " color: palette(highlighted-text); }");
  dataList->setVisible(false);
  dataList->setEnabled(false);
  dataList->viewport()->installEventFilter(this);
  setCentralWidget(dataList);
  connect(dataList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { RunGuarded([&] { SortByColumn(column); }); });

  statusLine = new QStatusBar(this);
  statusLine->setObjectName("statusLine");
  statusLine->setFixedHeight(kStatusBarHeight);
  statusLine->setSizeGripEnabled(true);
  setStatusBar(statusLine);

  saveToFileAction = menuBar()->addAction("Save To File");
  saveToFileAction->setObjectName("saveToFileAction");
  fontAction = menuBar()->addAction("Font");
  fontAction->setObjectName("fontAction");
  exitAction = menuBar()->addAction("Exit");
  exitAction->setObjectName("exitAction");
  connect(saveToFileAction, &QAction::triggered, this,
          [this] { RunGuarded([&] { SaveToFile(); }); });
  connect(fontAction, &QAction::triggered, this, [this] { RunGuarded([&] { ChooseFont(); }); });
  connect(exitAction, &QAction::triggered, this, [this] { RunGuarded([&] { CloseWindow(); }); });

  fontDialog = new ListFontDialog(this);
  fontDialog->setObjectName("fontDialog");

  listExporter = new ListViewExport(this);
  listExporter->setObjectName("listExporter");
  listExporter->ListView = dataList;
  listExporter->TempFolder = AppFolder;
  listExporter->SettingsFile = IniFileName; // the last format chosen is offered again

  formStorage = new FormStorage(this, "TMemoForm");
  formStorage->IniFileName = IniFileName;

  const QFont listFont = FixedListFont("Courier New", kListFontPixels);
  fontDialog->setCurrentFont(FontAsShown(listFont));
  dataList->setFont(listFont);
}

MemoForm::~MemoForm() {
  delete formStorage;
}

void MemoForm::ShowListView() {
  dataList->setEnabled(true);
  dataList->setVisible(true);
}

void MemoForm::SetViewColours() {
  QPalette p = dataList->palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  dataList->setPalette(p);
}

void MemoForm::OpenModal() {
  setWindowModality(Qt::ApplicationModal);
  const Qt::WindowStates state = formStorage->RestoreFormPlacement();
  if (state & Qt::WindowMaximized)
    showMaximized();
  else
    show();
}

void MemoForm::ShowModal() {
  QPointer<MemoForm> self(this);
  OpenModal();
  // Closing deletes the window (deferred), which ends the wait.
  QEventLoop loop;
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  if (self) loop.exec(QEventLoop::DialogExec);
}

void MemoForm::SaveToFile() {
  listExporter->Execute();
}

void MemoForm::ChooseFont() {
  QFont font = dataList->font();
  QColor colour = dataList->palette().color(QPalette::Text);
  if (!fontDialog->Choose(font, colour)) return;
  dataList->setFont(font);
  QPalette p = dataList->palette();
  p.setColor(QPalette::Text, colour);
  dataList->setPalette(p);
}

void MemoForm::CloseWindow() {
  close();
}

void MemoForm::SortByColumn(int column) {
  SortListViewByColumn(dataList, column);
}

void MemoForm::closeEvent(QCloseEvent* event) {
  RunGuarded([&] { formStorage->SaveFormPlacement(); });
  event->accept();
}

bool MemoForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dataList->viewport() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    RunGuarded([&] { SaveToFile(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}
