#pragma once
// The report viewer: a list view with sorting, font choice and export.
#include <QMainWindow>

class QAction;
class QTreeWidget;
class QStatusBar;
class TListFontDialog;
class TListViewExport;
class TFormStorage;

class TMemoForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TMemoForm(QWidget* owner);
  ~TMemoForm() override;
  QTreeWidget* LVData;
  QStatusBar* StatusBar1;
  QAction* SaveToFile1;
  QAction* Font1;
  QAction* Exit1;
  TListFontDialog* FontDialog1;
  TListViewExport* mxListViewExport1;
  TFormStorage* FormStorage1;

  void ShowListView();
  void SetViewColours();
  // Modal show; the window is destroyed when it closes.
  void ShowModal();
  // The same, returning at once: whoever waits watches for its destruction.
  void OpenModal();

  void SaveToFile1Click();
  void Font1Click();
  void Exit1Click();
  void LVDataColumnClick(int column);

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

void SortListViewByColumn(QTreeWidget* listView, int column);
