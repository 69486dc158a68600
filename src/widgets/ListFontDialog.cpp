#include "widgets/ListFontDialog.h"

#include "platform/Guard.h"
#include "widgets/Dialogs.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <utility>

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
  connect(this, &QDialog::finished, this,
          [this](int result) { RunGuarded([&] { Finish(result); }); });
}

void ListFontDialog::Choose(const QFont& font, const QColor& colour, Chosen chosen) {
  setCurrentFont(FontAsShown(font));
  // What the dialog makes of the font (it counts in points) is what OK returns
  // when nothing was touched; only a difference from that is a choice.
  m_openedFont = currentFont();
  m_givenFont = font;
  m_givenColour = colour;
  m_chosen = std::move(chosen);
  m_colour = colour;
  ShowColour();
  open();
}

void ListFontDialog::Finish(int result) {
  const Chosen chosen = std::exchange(m_chosen, nullptr);
  if (result != QDialog::Accepted || !chosen) return;
  const bool fontChanged = selectedFont() != m_openedFont;
  if (!fontChanged && m_colour == m_givenColour) return;
  chosen(fontChanged ? selectedFont() : m_givenFont, m_colour);
}

void ListFontDialog::PickColour() {
  auto* dialog = new QColorDialog(m_colour, this);
  dialog->setOption(QColorDialog::DontUseNativeDialog);
  dialog->setWindowTitle("Colour");
  QPointer<ListFontDialog> self(this);
  OpenDialog(dialog, [self, dialog](int result) {
    if (!self || result != QDialog::Accepted) return;
    self->m_colour = dialog->selectedColor();
    self->ShowColour();
  });
}

void ListFontDialog::ShowColour() {
  if (!m_colourButton) return;
  QPixmap swatch(kSwatchPixels, kSwatchPixels);
  swatch.fill(m_colour);
  m_colourButton->setIcon(swatch);
}
