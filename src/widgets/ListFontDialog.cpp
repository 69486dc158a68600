#include "widgets/ListFontDialog.h"

#include "platform/Guard.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPixmap>
#include <QPushButton>

namespace {
constexpr int kSwatchPixels = 14;
} // namespace

QFont FontAsShown(const QFont& font) {
  const QFontInfo info(font);
  QFont shown(font);
  shown.setFamily(info.family());
  shown.setStyleName(info.styleName());
  return shown;
}

bool DrawsFixedWidth(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QLatin1Char('i'));
  for (const char c : {'W', 'm', '.', '0'})
    if (metrics.horizontalAdvance(QLatin1Char(c)) != width) return false;
  return width > 0;
}

namespace {
// The system's fixed-width font, or where the system names a face that does not
// draw at one width, the first installed family that does.
QFont SystemFixedFont() {
  const QFont system = FontAsShown(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  if (DrawsFixedWidth(system)) return system;
  for (const QString& family : QFontDatabase::families()) {
    const QFont candidate = FontAsShown(QFont(family));
    if (candidate.family() == family && DrawsFixedWidth(candidate)) return candidate;
  }
  return system;
}
} // namespace

QFont FixedListFont(const QString& family, int pixels) {
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : SystemFixedFont();
  font.setPixelSize(pixels);
  return font;
}

ListFontDialog::ListFontDialog(QWidget* parent) : QFontDialog(parent) {
  setOption(QFontDialog::DontUseNativeDialog);
  setWindowTitle("Font");
  // The built-in dialog always has its button box; the colour goes beside OK.
  if (auto* buttons = findChild<QDialogButtonBox*>()) {
    m_colourButton = buttons->addButton("&Colour...", QDialogButtonBox::ActionRole);
    m_colourButton->setObjectName("ColourButton");
    connect(m_colourButton, &QPushButton::clicked, this,
            [this] { RunGuarded([&] { PickColour(); }); });
  }
}

bool ListFontDialog::Choose(QFont& font, QColor& colour) {
  setCurrentFont(FontAsShown(font));
  // What the dialog makes of the font (it counts in points) is what OK returns
  // when nothing was touched; only a difference from that is a choice.
  const QFont opened = currentFont();
  m_colour = colour;
  ShowColour();
  if (exec() != QDialog::Accepted) return false;
  bool changed = false;
  if (selectedFont() != opened) {
    font = selectedFont();
    changed = true;
  }
  if (m_colour != colour) {
    colour = m_colour;
    changed = true;
  }
  return changed;
}

void ListFontDialog::PickColour() {
  QColorDialog dialog(m_colour, this);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  dialog.setWindowTitle("Colour");
  if (dialog.exec() != QDialog::Accepted) return;
  m_colour = dialog.selectedColor();
  ShowColour();
}

void ListFontDialog::ShowColour() {
  if (!m_colourButton) return;
  QPixmap swatch(kSwatchPixels, kSwatchPixels);
  swatch.fill(m_colour);
  m_colourButton->setIcon(swatch);
}
