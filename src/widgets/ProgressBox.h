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
  QFrame* framePanel;
  QLabel* taskLabel;
  QLabel* detailLabel;
  QProgressBar* progressBar;
  QPushButton* cancelButton;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override; // Esc: only while Cancel is enabled
};
