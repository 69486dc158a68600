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

TMemoForm::TMemoForm(QWidget* owner) : QMainWindow(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("MemoForm x");
  QFont formFont("MS Sans Serif");
  formFont.setPointSize(kFormFontPoints);
  setFont(formFont);
  resize(kInitialWidth, kInitialHeight);

  LVData = new QTreeWidget(this);
  LVData->setObjectName("LVData");
  LVData->setRootIsDecorated(false);
  LVData->setItemsExpandable(false);
  LVData->setUniformRowHeights(true);
  LVData->setAllColumnsShowFocus(true);
  LVData->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LVData->setSortingEnabled(false);
  LVData->setColumnCount(0);
  LVData->header()->setSectionsClickable(true);
  LVData->header()->setSectionsMovable(false);
  LVData->header()->setStretchLastSection(false);
  // Grid lines between the cells. A style sheet on the items also takes over
  // their selected look, so the selection is given the palette's colours again.
  LVData->setStyleSheet("QTreeView::item { border-right: 1px solid #c0c0c0;"
                        " border-bottom: 1px solid #c0c0c0; }"
                        " QTreeView::item:selected { background: palette(highlight);"
                        " color: palette(highlighted-text); }");
  LVData->setVisible(false);
  LVData->setEnabled(false);
  LVData->viewport()->installEventFilter(this);
  setCentralWidget(LVData);
  connect(LVData->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { RunGuarded([&] { LVDataColumnClick(column); }); });

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setFixedHeight(kStatusBarHeight);
  StatusBar1->setSizeGripEnabled(true);
  setStatusBar(StatusBar1);

  SaveToFile1 = menuBar()->addAction("Save To File");
  Font1 = menuBar()->addAction("Font");
  Exit1 = menuBar()->addAction("Exit");
  connect(SaveToFile1, &QAction::triggered, this,
          [this] { RunGuarded([&] { SaveToFile1Click(); }); });
  connect(Font1, &QAction::triggered, this, [this] { RunGuarded([&] { Font1Click(); }); });
  connect(Exit1, &QAction::triggered, this, [this] { RunGuarded([&] { Exit1Click(); }); });

  FontDialog1 = new TListFontDialog(this);

  mxListViewExport1 = new TListViewExport(this);
  mxListViewExport1->ListView = LVData;
  mxListViewExport1->TempFolder = AppFolder;
  mxListViewExport1->SettingsFile = IniFileName; // the last format chosen is offered again

  FormStorage1 = new TFormStorage(this, "TMemoForm");
  FormStorage1->IniFileName = IniFileName;

  const QFont listFont = FixedListFont("Courier New", kListFontPixels);
  FontDialog1->setCurrentFont(FontAsShown(listFont));
  LVData->setFont(listFont);
}

TMemoForm::~TMemoForm() {
  delete FormStorage1;
}

void TMemoForm::ShowListView() {
  LVData->setEnabled(true);
  LVData->setVisible(true);
}

void TMemoForm::SetViewColours() {
  QPalette p = LVData->palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  LVData->setPalette(p);
}

void TMemoForm::OpenModal() {
  setWindowModality(Qt::ApplicationModal);
  const Qt::WindowStates state = FormStorage1->RestoreFormPlacement();
  if (state & Qt::WindowMaximized)
    showMaximized();
  else
    show();
}

void TMemoForm::ShowModal() {
  QPointer<TMemoForm> self(this);
  OpenModal();
  // Closing deletes the window (deferred), which ends the wait.
  QEventLoop loop;
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  if (self) loop.exec(QEventLoop::DialogExec);
}

void TMemoForm::SaveToFile1Click() {
  mxListViewExport1->Execute();
}

void TMemoForm::Font1Click() {
  QFont font = LVData->font();
  QColor colour = LVData->palette().color(QPalette::Text);
  if (!FontDialog1->Choose(font, colour)) return;
  LVData->setFont(font);
  QPalette p = LVData->palette();
  p.setColor(QPalette::Text, colour);
  LVData->setPalette(p);
}

void TMemoForm::Exit1Click() {
  close();
}

void TMemoForm::LVDataColumnClick(int column) {
  SortListViewByColumn(LVData, column);
}

void TMemoForm::closeEvent(QCloseEvent* event) {
  RunGuarded([&] { FormStorage1->SaveFormPlacement(); });
  event->accept();
}

bool TMemoForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LVData->viewport() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    RunGuarded([&] { SaveToFile1Click(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}
