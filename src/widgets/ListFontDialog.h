#pragma once
// The font dialog of a list view: it opens on the font the list really shows,
// and carries a colour button for the list's text beside the font.
#include <QColor>
#include <QFont>
#include <QFontDialog>
#include <functional>

class QPushButton;

class ListFontDialog : public QFontDialog {
  Q_OBJECT
public:
  explicit ListFontDialog(QWidget* parent);

  // The choice once OK was pressed on a changed font or colour: both, the one
  // left alone as it was.
  using Chosen = std::function<void(const QFont& font, const QColor& colour)>;
  // Opens the dialog on font and colour and returns; chosen is called only for
  // such a choice.
  void Choose(const QFont& font, const QColor& colour, Chosen chosen);

private:
  void PickColour();
  void ShowColour();
  void Finish(int result);
  QPushButton* m_colourButton = nullptr; // "ColourButton"; none where the dialog has no button row
  QColor m_colour;
  // What the dialog was opened on, and who hears of the choice.
  QFont m_openedFont;
  QFont m_givenFont;
  QColor m_givenColour;
  Chosen m_chosen;
};

// The font the system really draws for a request: its resolved family and style,
// so that a dialog can find it in its lists.
QFont FontAsShown(const QFont& font);
// Whether the font draws narrow and wide characters at one width. The face's own
// fixed-pitch flag is not asked: some monospace faces (Noto Sans Mono) leave it unset.
bool DrawsFixedWidth(const QFont& font);
// The family at the pixel height, or the system's fixed-width font at that height
// where the family is not installed, so that columns of text still line up.
QFont FixedListFont(const QString& family, int pixels);
