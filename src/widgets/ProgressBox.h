#pragma once
// The processing report box: two lines of text and a progress bar.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

class TFProcbox : public QDialog {
  Q_OBJECT
public:
  explicit TFProcbox(QWidget* owner);
  QFrame* Panel1;
  QLabel* Label1;
  QLabel* Label2;
  QProgressBar* PBProcess;
  QPushButton* BCancel;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override; // Esc: only while Cancel is enabled
};
