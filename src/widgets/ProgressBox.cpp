/*
 * Shows a fixed-size box of two text lines and a bar, whose closing hangs on one piece of state:
 * whether the Cancel button is enabled. The constructor leaves it disabled, and closeEvent and
 * reject turn requests away until AllowCancel enables it. Showing the box wipes both lines and the
 * bar's value, so a caller sets them after the show.
 */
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
// The label starts 16 from the panel's left and stops 2 short of its right: 313 - 16 - 2 = 295, so
// it ends at x = 311.
constexpr int kLabelWidth = 313 - 16 - 2; // to the panel's inner right edge
} // namespace

ProgressBox::ProgressBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setWindowTitle("Processing Report");
  setFont(QFont("MS Sans Serif", 8));
  setFixedSize(kClientWidth, kClientHeight);

  m_framePanel = new QFrame(this);
  m_framePanel->setObjectName("Panel1");
  m_framePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_framePanel->setGeometry(8, 8, 313, 81);

  // The lines are single-line and left-aligned, so a label as wide as the panel
  // shows the same as one that sizes itself to its text.
  const int lineHeight = QFontMetrics(font()).height();
  m_taskLabel = new QLabel("Label1", m_framePanel);
  m_taskLabel->setObjectName("Label1");
  m_taskLabel->setTextFormat(Qt::PlainText);
  m_taskLabel->setGeometry(16, 8, kLabelWidth, lineHeight);
  m_detailLabel = new QLabel("Label1", m_framePanel);
  m_detailLabel->setObjectName("Label2");
  m_detailLabel->setTextFormat(Qt::PlainText);
  m_detailLabel->setGeometry(16, 32, kLabelWidth, lineHeight);

  m_progressBar = new QProgressBar(m_framePanel);
  m_progressBar->setObjectName("PBProcess");
  m_progressBar->setGeometry(8, 56, 297, 16);
  m_progressBar->setRange(0, 100);
  m_progressBar->setValue(0);
  m_progressBar->setTextVisible(false);

  m_cancelButton = new QPushButton("&Cancel", this);
  m_cancelButton->setObjectName("BCancel");
  m_cancelButton->setGeometry(120, 96, 75, 25);
  // A push button in a QDialog is auto-default otherwise, and Enter could press it.
  m_cancelButton->setAutoDefault(false);
  m_cancelButton->setEnabled(false);
  connect(m_cancelButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { close(); }); });
}

void ProgressBox::SetTaskText(const QString& text) {
  m_taskLabel->setText(text);
}

void ProgressBox::SetDetailText(const QString& text) {
  m_detailLabel->setText(text);
}

// The minimum stays 0, so the value 0 is in range whatever the maximum. A maximum of 0 makes Qt
// show a busy indicator instead of an empty bar.
void ProgressBox::StartProgress(int maximum) {
  m_progressBar->setRange(0, maximum);
  m_progressBar->setValue(0);
}

void ProgressBox::AllowCancel() {
  m_cancelButton->setEnabled(true);
}

void ProgressBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only our own show, not the window system's restore after minimising.
  if (event->spontaneous()) return;
  RunGuarded([this] {
    m_taskLabel->clear();
    m_detailLabel->clear();
    m_progressBar->setMinimum(0);
    m_progressBar->setValue(0);
    // Placed anew on each show, so the box follows an owner that has moved. The halving below
    // starts from that position: a top edge at y = 300 ends at 150.
    if (parentWidget()) PlaceOverForm(parentWidget(), this);
    // Halfway between the centred position and the top of the screen.
    move(x(), y() / 2);
  });
}

void ProgressBox::closeEvent(QCloseEvent* event) {
  if (!m_cancelButton->isEnabled()) {
    event->ignore();
    return;
  }
  // For a visible dialog QDialog's handler calls reject(), which lets it through because the
  // button is enabled.
  QDialog::closeEvent(event);
}

void ProgressBox::reject() {
  if (!m_cancelButton->isEnabled()) return;
  QDialog::reject();
}
