#include "widgets/ProgressBox.h"

#include "platform/Guard.h"
#include "widgets/Dialogs.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

namespace {
constexpr int kClientWidth = 329;
constexpr int kClientHeight = 123;
constexpr int kLabelWidth = 313 - 16 - 2; // to the panel's inner right edge
} // namespace

ProgressBox::ProgressBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setWindowTitle("Processing Report");
  setFont(QFont("MS Sans Serif", 8));
  setFixedSize(kClientWidth, kClientHeight);

  framePanel = new QFrame(this);
  framePanel->setObjectName("Panel1");
  framePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  framePanel->setGeometry(8, 8, 313, 81);

  // The lines are single-line and left-aligned, so a label as wide as the panel
  // shows the same as one that sizes itself to its text.
  const int lineHeight = QFontMetrics(font()).height();
  taskLabel = new QLabel("Label1", framePanel);
  taskLabel->setObjectName("Label1");
  taskLabel->setTextFormat(Qt::PlainText);
  taskLabel->setGeometry(16, 8, kLabelWidth, lineHeight);
  detailLabel = new QLabel("Label1", framePanel);
  detailLabel->setObjectName("Label2");
  detailLabel->setTextFormat(Qt::PlainText);
  detailLabel->setGeometry(16, 32, kLabelWidth, lineHeight);

  progressBar = new QProgressBar(framePanel);
  progressBar->setObjectName("PBProcess");
  progressBar->setGeometry(8, 56, 297, 16);
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);

  cancelButton = new QPushButton("&Cancel", this);
  cancelButton->setObjectName("BCancel");
  cancelButton->setGeometry(120, 96, 75, 25);
  cancelButton->setAutoDefault(false);
  cancelButton->setEnabled(false);
  connect(cancelButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { close(); }); });
}

void ProgressBox::SetTaskText(const QString& text) {
  taskLabel->setText(text);
}

void ProgressBox::SetDetailText(const QString& text) {
  detailLabel->setText(text);
}

void ProgressBox::StartProgress(int maximum) {
  progressBar->setRange(0, maximum);
  progressBar->setValue(0);
}

void ProgressBox::AllowCancel() {
  cancelButton->setEnabled(true);
}

void ProgressBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only our own show, not the window system's restore after minimising.
  if (event->spontaneous()) return;
  RunGuarded([this] {
    taskLabel->clear();
    detailLabel->clear();
    progressBar->setMinimum(0);
    progressBar->setValue(0);
    if (parentWidget()) PlaceOverForm(parentWidget(), this);
    // Halfway between the centred position and the top of the screen.
    move(x(), y() / 2);
  });
}

void ProgressBox::closeEvent(QCloseEvent* event) {
  if (!cancelButton->isEnabled()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ProgressBox::reject() {
  if (!cancelButton->isEnabled()) return;
  QDialog::reject();
}
