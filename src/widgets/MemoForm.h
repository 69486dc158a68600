#pragma once
// The report viewer: a list view with sorting, font choice and export.
#include <QMainWindow>

class QAction;
class QTreeWidget;
class QStatusBar;
class ListFontDialog;
class ListViewExport;
class FormStorage;

class MemoForm : public QMainWindow {
  Q_OBJECT
public:
  explicit MemoForm(QWidget* owner);
  ~MemoForm() override;
  // The list the report fills; the report's own line goes into statusBar().
  QTreeWidget* DataList() const { return m_dataList; }
  // For tests: where the placement is kept. The parts are found by object name.
  const FormStorage& FormStorageForTest() const { return *m_formStorage; }

  void ShowListView();
  void SetViewColours();
  // Modal show, returning at once; the window is destroyed when it closes, and
  // whoever waits watches for that.
  void OpenModal();

  void SaveToFile();
  void ChooseFont();
  void CloseWindow();
  void SortByColumn(int column);

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QTreeWidget* m_dataList;
  QStatusBar* m_statusLine;
  QAction* m_saveToFileAction;
  QAction* m_fontAction;
  QAction* m_exitAction;
  ListFontDialog* m_fontDialog;
  ListViewExport* m_listExporter;
  FormStorage* m_formStorage;
};

void SortListViewByColumn(QTreeWidget* listView, int column);
