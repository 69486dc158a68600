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

TFProcbox::TFProcbox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setWindowTitle("Processing Report");
  setFont(QFont("MS Sans Serif", 8));
  setFixedSize(kClientWidth, kClientHeight);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setGeometry(8, 8, 313, 81);

  // The lines are single-line and left-aligned, so a label as wide as the panel
  // shows the same as one that sizes itself to its text.
  const int lineHeight = QFontMetrics(font()).height();
  Label1 = new QLabel("Label1", Panel1);
  Label1->setObjectName("Label1");
  Label1->setTextFormat(Qt::PlainText);
  Label1->setGeometry(16, 8, kLabelWidth, lineHeight);
  Label2 = new QLabel("Label1", Panel1);
  Label2->setObjectName("Label2");
  Label2->setTextFormat(Qt::PlainText);
  Label2->setGeometry(16, 32, kLabelWidth, lineHeight);

  PBProcess = new QProgressBar(Panel1);
  PBProcess->setObjectName("PBProcess");
  PBProcess->setGeometry(8, 56, 297, 16);
  PBProcess->setRange(0, 100);
  PBProcess->setValue(0);
  PBProcess->setTextVisible(false);

  BCancel = new QPushButton("&Cancel", this);
  BCancel->setObjectName("BCancel");
  BCancel->setGeometry(120, 96, 75, 25);
  BCancel->setAutoDefault(false);
  BCancel->setEnabled(false);
  connect(BCancel, &QPushButton::clicked, this, [this] { RunGuarded([this] { close(); }); });
}

void TFProcbox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only our own show, not the window system's restore after minimising.
  if (event->spontaneous()) return;
  RunGuarded([this] {
    Label1->clear();
    Label2->clear();
    PBProcess->setMinimum(0);
    PBProcess->setValue(0);
    if (parentWidget()) PlaceOverForm(parentWidget(), this);
    // Halfway between the centred position and the top of the screen.
    move(x(), y() / 2);
  });
}

void TFProcbox::closeEvent(QCloseEvent* event) {
  if (!BCancel->isEnabled()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFProcbox::reject() {
  if (!BCancel->isEnabled()) return;
  QDialog::reject();
}
