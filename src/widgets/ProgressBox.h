#pragma once
// The processing report box: two lines of text and a progress bar.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

class ProgressBox : public QDialog {
  Q_OBJECT
public:
  explicit ProgressBox(QWidget* owner);

  // The two lines and the bar, as a command reports how far it got.
  void SetTaskText(const QString& text);
  void SetDetailText(const QString& text);
  void StartProgress(int maximum); // an empty bar of 0..maximum
  // From here on Cancel, Esc and the close box end the box.
  void AllowCancel();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override; // Esc: only while Cancel is enabled

private:
  QFrame* m_framePanel;
  QLabel* m_taskLabel;
  QLabel* m_detailLabel;
  QProgressBar* m_progressBar;
  QPushButton* m_cancelButton;
};
