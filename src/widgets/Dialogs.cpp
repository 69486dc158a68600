#include "widgets/Dialogs.h"

#include "platform/Guard.h"
#include "util/GuiThread.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

// How long a notice stays is the same for every notice of the program; tests shorten it.
int FlashMessageMs = kFlashMessageMs;

namespace {

// ---- Dialog plumbing -------------------------------------------------------------
// The program has one main window and one user to ask: dialogs are placed over
// the one and, in tests, answered through the other.
QPointer<QWidget> g_MainForm;
DialogObserver g_Observer;

constexpr int kAnswerUser = -2; // no observer answer: the user decides

int Observe(const QString& kind, const QString& text, const QStringList& buttons) {
  if (!g_Observer) return kAnswerUser;
  return g_Observer(DialogEvent{kind, text, buttons});
}

// A message has only OK: any answer but "closed" (or "leave it to the user") is OK.
int MessageAnswer(int answer) {
  return answer < -1 || answer == -1 ? answer : 0;
}

// A carriage return starts a new line, as does CR LF or a lone LF.
QString LineBreaks(const QString& text) {
  QString s = text;
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

QRect ScreenOf(QWidget* w) {
  QScreen* s = w ? w->screen() : nullptr;
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 800, 600);
}

// Answers a dialog once the loop runs after it is shown: the button with that
// answer is clicked, any other answer closes the window.
void ArmAnswer(QDialog* dialog, int answer, const QList<QPair<int, QAbstractButton*>>& buttons) {
  if (answer < -1) return;
  QPointer<QDialog> target(dialog);
  QList<QPair<int, QPointer<QAbstractButton>>> keep;
  for (const auto& b : buttons)
    keep.append({b.first, QPointer<QAbstractButton>(b.second)});
  QTimer::singleShot(0, dialog, [target, answer, keep] {
    RunGuarded([&] {
      if (!target) return;
      for (const auto& b : keep)
        if (b.first == answer && b.second) {
          b.second->click();
          return;
        }
      target->close();
    });
  });
}

// Look of the message dialogs.
constexpr int kMsgBorder = 2; // the border margin inside the frame
constexpr int kMsgMargin = 12;
constexpr int kMsgSpacing = 12;
constexpr int kMsgButtonWidth = 75;
constexpr int kMsgButtonHeight = 25;

// A dialog shown while a window that stays on top is up (the processing box)
// would open behind it; it stays on top too and belongs to that window.
void KeepAboveStayOnTop(QWidget* dialog) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == dialog || !w->isVisible() || !w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
      continue;
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->winId();
    if (dialog->windowHandle() && w->windowHandle())
      dialog->windowHandle()->setTransientParent(w->windowHandle());
    return;
  }
}

// A message dialog without icon: word-wrapped text on top, buttons centred under it.
constexpr Qt::WindowFlags kMessageFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

void BuildMessageForm(QDialog* form, QWidget* reference, const QString& text,
                      const QStringList& buttons) {
  // The title stays empty: the desktop shows the program's name there. Colours
  // come from the palette, so a dark style keeps its text readable.
  form->setWindowTitle(QString());
  form->setContentsMargins(kMsgBorder, kMsgBorder, kMsgBorder, kMsgBorder);

  auto* label = new QLabel(form);
  label->setObjectName("Message");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QString shown = LineBreaks(text);
  label->setText(shown);

  // Wrap at half the screen width, as the standard message dialog does.
  QFontMetrics fm(label->font());
  int maxWidth = std::max(100, ScreenOf(reference).width() / 2);
  QRect textRect = fm.boundingRect(QRect(0, 0, maxWidth, 0),
                                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
  QSize textSize(textRect.width() + 1, std::max(textRect.height(), fm.height()));

  // One width for all buttons, wide enough for the longest caption.
  int buttonWidth = kMsgButtonWidth;
  for (const QString& caption : buttons)
    buttonWidth = std::max(buttonWidth, fm.horizontalAdvance(caption) + 2 * kMsgMargin);
  int rowWidth = 0;
  if (!buttons.isEmpty())
    rowWidth = int(buttons.size()) * buttonWidth + int(buttons.size() - 1) * kMsgSpacing;
  int inner = std::max(textSize.width(), rowWidth);
  int left = kMsgBorder + kMsgMargin;
  int top = kMsgBorder + kMsgMargin;
  label->setGeometry(left, top, textSize.width(), textSize.height());

  int height = top + textSize.height() + kMsgMargin + kMsgBorder;
  if (!buttons.isEmpty()) {
    const int by = top + textSize.height() + kMsgSpacing;
    const ButtonLine row{QPoint(left + (inner - rowWidth) / 2, by),
                         QPoint(buttonWidth + kMsgSpacing, 0),
                         QSize(buttonWidth, kMsgButtonHeight)};
    for (QPushButton* b : AddButtonLine(form, buttons, row))
      b->setObjectName(b->text());
    height = by + kMsgButtonHeight + kMsgMargin + kMsgBorder;
  }
  form->setFixedSize(left + inner + kMsgMargin + kMsgBorder, height);
}

std::unique_ptr<QDialog> MakeMessageForm(QWidget* reference, const QString& text,
                                         const QStringList& buttons) {
  auto form = std::make_unique<QDialog>(nullptr, kMessageFlags);
  BuildMessageForm(form.get(), reference, text, buttons);
  KeepAboveStayOnTop(form.get());
  return form;
}

// The choice dialog: fixed frame, no minimise or maximise box. Neither button
// is the cancel button: Esc answers as the close box does, -1, which every
// caller takes as the answer that sends nothing more or stops.
class ChoiceDialog : public QDialog {
public:
  ChoiceDialog()
      : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {}
};

// The buttons dialog: Esc presses the button given for it, or does nothing.
class ButtonsDialog : public QDialog {
public:
  ButtonsDialog() : QDialog(nullptr, kMessageFlags) {}
  QPushButton* EscapeButton = nullptr;

protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!EscapePresses(e, EscapeButton)) QDialog::keyPressEvent(e);
  }
};

constexpr int kChoiceLabelTop = 5;
constexpr int kChoiceButtonTop = 30;
constexpr int kChoiceButtonHeight = 25;
constexpr int kChoiceMinButtonWidth = 60;
constexpr int kChoiceBaseHeight = 60;
constexpr double kChoiceWidthFactor = 1.2;

// The size of a self-sizing, non-wrapping label holding text.
QSize LabelSize(const QFontMetrics& fm, const QString& text) {
  if (text.isEmpty()) return QSize(0, fm.height());
  QRect r = fm.boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
  return QSize(r.width(), std::max(r.height(), fm.height()));
}

} // namespace

// ---- Dialogs -----------------------------------------------------------------

void SetMainForm(QWidget* form) {
  g_MainForm = form;
}

QWidget* MainForm() {
  return g_MainForm;
}

DialogObserver CurrentDialogObserver() {
  return g_Observer;
}

void SetDialogObserver(DialogObserver observer) {
  g_Observer = std::move(observer);
}

Placement PlaceOverRect(QPoint refPoint, QSize refSize, QSize winSize, QRect screen) {
  Placement p;
  // Halvings truncate toward zero, as integer division does.
  const int cx = refPoint.x() + refSize.width() / 2;
  const int cy = refPoint.y() + refSize.height() / 2;
  if (cx < 0 && cy < 0) {
    p.CentreOnScreen = true;
    return p;
  }
  // Screen coordinates are taken relative to the screen's own origin, which is
  // (0, 0) on the primary screen.
  const int sx = screen.x();
  const int sy = screen.y();
  int left = std::max(cx - sx - winSize.width() / 2, 0);
  int top = std::max(cy - sy - winSize.height() / 2, 0);
  if (screen.width() < left + winSize.width()) left = screen.width() - winSize.width();
  // The bottom 20 pixels stay free.
  if (screen.height() - 20 < top + winSize.height()) top = screen.height() - winSize.height() - 20;
  p.Pos = QPoint(sx + left, sy + top);
  return p;
}

void PlaceOverForm(QWidget* reference, QWidget* window) {
  if (!window) return;
  const QSize winSize = window->frameGeometry().size();
  QRect screen = ScreenOf(reference);
  Placement p;
  if (!reference || reference->window()->isMinimized()) {
    p.CentreOnScreen = true;
  } else {
    // For a window: roughly the outer corner of its frame.
    const QPoint ref =
        reference->mapToGlobal(reference->isWindow() ? QPoint(-4, -23) : QPoint(0, 0));
    p = PlaceOverRect(ref, reference->frameGeometry().size(), winSize, screen);
  }
  if (p.CentreOnScreen) {
    p.Pos = QPoint(screen.x() + (screen.width() - winSize.width()) / 2,
                   screen.y() + (screen.height() - winSize.height()) / 2);
  }
  window->move(p.Pos);
}

namespace {

template <typename Form>
void OpenForm(std::unique_ptr<Form> form, std::function<void(int result)> done) {
  OpenDialog(form.release(), std::move(done));
}

std::unique_ptr<QDialog> MessageForm(QWidget* reference, const QString& text) {
  const QStringList buttons{QStringLiteral("OK")};
  const int answer = Observe(QStringLiteral("Show"), text, buttons);
  std::unique_ptr<QDialog> form = MakeMessageForm(reference, text, buttons);
  auto* ok = form->findChild<QPushButton*>(QStringLiteral("OK"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, form.get(), &QDialog::accept);
  PlaceOverForm(reference, form.get());
  ArmAnswer(form.get(), MessageAnswer(answer), {{0, ok}});
  return form;
}

std::unique_ptr<ChoiceDialog> ChoiceForm(QWidget* reference, const QString& text,
                                         const QString& button1, const QString& button2,
                                         int focus) {
  const int answer = Observe(QStringLiteral("Ask"), text, {button1, button2});
  auto form = std::make_unique<ChoiceDialog>();
  form->setWindowTitle(QString());
  const QFontMetrics fm(form->font());

  auto* label = new QLabel(form.get());
  label->setObjectName("Message");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const QString shown = LineBreaks(text);
  label->setText(shown);
  const int h0 = LabelSize(fm, QString()).height();
  const QSize ls = LabelSize(fm, shown);
  const int extra = ls.height() - h0;
  const int lw = ls.width();

  const int captionWidth = std::max(fm.horizontalAdvance(button1), fm.horizontalAdvance(button2));
  int bw = static_cast<int>(std::lround(captionWidth * kChoiceWidthFactor));
  if (bw < kChoiceMinButtonWidth) bw = kChoiceMinButtonWidth;
  const int clientWidth = static_cast<int>(std::lround(std::max(lw, 2 * bw) * kChoiceWidthFactor));
  label->setGeometry((clientWidth - lw) / 2, kChoiceLabelTop, lw, ls.height());

  const int gap = (clientWidth - 2 * bw) / 3;
  const ButtonLine row{QPoint(gap, kChoiceButtonTop + extra), QPoint(gap + bw, 0),
                       QSize(bw, kChoiceButtonHeight)};
  const std::vector<QPushButton*> pair = AddButtonLine(form.get(), {button1, button2}, row);
  QPushButton* b1 = pair[0];
  QPushButton* b2 = pair[1];
  b1->setObjectName("Button1");
  b2->setObjectName("Button2");
  ChoiceDialog* f = form.get();
  QObject::connect(b1, &QPushButton::clicked, f, [f] { f->done(1); });
  QObject::connect(b2, &QPushButton::clicked, f, [f] { f->done(2); });
  form->setFixedSize(clientWidth, kChoiceBaseHeight + extra);

  KeepAboveStayOnTop(f);
  PlaceOverForm(reference, f);
  QPushButton* focused = focus == 1 ? b1 : b2;
  focused->setDefault(true);
  focused->setFocus();
  ArmAnswer(f, answer, {{1, b1}, {2, b2}});
  return form;
}

int ChoiceResult(int result) {
  return result == 1 || result == 2 ? result : -1;
}

std::unique_ptr<ButtonsDialog> ButtonsForm(QWidget* reference, const QString& text,
                                           const QStringList& buttons, int focus, int escape) {
  const int answer = Observe(QStringLiteral("Ask"), text, buttons);
  auto form = std::make_unique<ButtonsDialog>();
  ButtonsDialog* f = form.get();
  BuildMessageForm(f, reference, text, buttons);
  QList<QPair<int, QAbstractButton*>> answers;
  for (int i = 0; i < buttons.size(); ++i) {
    auto* b = f->findChild<QPushButton*>(buttons[i], Qt::FindDirectChildrenOnly);
    const int value = i + 1;
    QObject::connect(b, &QPushButton::clicked, f, [f, value] { f->done(value); });
    answers.append({value, b});
    if (value == focus) {
      b->setDefault(true);
      b->setFocus();
    }
    if (value == escape) f->EscapeButton = b;
  }
  KeepAboveStayOnTop(f);
  PlaceOverForm(reference, f);
  ArmAnswer(f, answer, answers);
  return form;
}

std::unique_ptr<QMessageBox> PlainForm(const QString& text) {
  const int answer = Observe(QStringLiteral("Plain"), text, {QStringLiteral("OK")});
  // Over the main window, as the other dialogs are, while it is on the screen.
  QWidget* owner = MainForm() && MainForm()->isVisible() ? MainForm() : nullptr;
  auto box =
      std::make_unique<QMessageBox>(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                                    LineBreaks(text), QMessageBox::Ok, owner);
  box->setTextFormat(Qt::PlainText);
  KeepAboveStayOnTop(box.get());
  ArmAnswer(box.get(), MessageAnswer(answer), {{0, box->button(QMessageBox::Ok)}});
  return box;
}

} // namespace

void OpenDialog(QDialog* dialog, std::function<void(int result)> done) {
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, done = std::move(done)](int result) {
                     dialog->deleteLater();
                     RunGuarded([&] {
                       if (done) done(result);
                     });
                   });
  dialog->open();
}

void OpenMessageOver(QWidget* reference, const QString& text, std::function<void()> done) {
  OpenForm(MessageForm(reference, text), [done = std::move(done)](int) {
    if (done) done();
  });
}

// Closes itself on its timer: nothing waits for a notice.
void FlashMessageOver(QWidget* reference, const QString& text) {
  Observe(QStringLiteral("Flash"), text, {});
  std::unique_ptr<QDialog> form = MakeMessageForm(reference, text, {});
  PlaceOverForm(reference, form.get());
  QDialog* notice = form.release();
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->show();
  QTimer::singleShot(FlashMessageMs, notice, &QWidget::close);
}

void OpenChoiceOver(QWidget* reference, const QString& text, const QString& button1,
                    const QString& button2, int focus, std::function<void(int answer)> done) {
  OpenForm(ChoiceForm(reference, text, button1, button2, focus),
           [done = std::move(done)](int result) { done(ChoiceResult(result)); });
}

void OpenButtonsOver(QWidget* reference, const QString& text, const QStringList& buttons, int focus,
                     int escape, std::function<void(int answer)> done) {
  const int count = int(buttons.size());
  OpenForm(ButtonsForm(reference, text, buttons, focus, escape),
           [count, done = std::move(done)](int result) {
             done(result >= 1 && result <= count ? result : -1);
           });
}

void OpenPlainMessage(const QString& text, std::function<void()> done) {
  OpenForm(PlainForm(text), [done = std::move(done)](int) {
    if (done) done();
  });
}

void ReportInPlainMessage(const QString& text) {
  if (OnGuiThread())
    OpenPlainMessage(text, {});
  else
    PostTo(QCoreApplication::instance(), [text] { OpenPlainMessage(text, {}); });
}

std::vector<QPushButton*> AddButtonLine(QWidget* owner, const QStringList& captions,
                                        const ButtonLine& line) {
  std::vector<QPushButton*> added;
  QPoint at = line.First;
  for (const QString& caption : captions) {
    auto* button = new QPushButton(caption, owner);
    button->setGeometry(QRect(at, line.Size));
    button->setAutoDefault(true);
    added.push_back(button);
    at += line.Step;
  }
  return added;
}

bool EscapePresses(QKeyEvent* event, QAbstractButton* button) {
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) return false;
  event->accept();
  if (button) button->click();
  return true;
}

namespace {
// Set while a run's wait cursor is up, so a worker's transaction leaves it alone
// without a round trip to the window's thread.
std::atomic<bool> g_RunCursorUp{false};
// Per BusyBegin off the window's thread: whether it went to the window, so that
// its BusyEnd does the same.
thread_local std::vector<bool> t_BusyPosted;
} // namespace

void ScreenCursorBusy() {
  if (QApplication::overrideCursor())
    QApplication::changeOverrideCursor(Qt::WaitCursor);
  else
    QApplication::setOverrideCursor(Qt::WaitCursor);
  g_RunCursorUp = true;
}

void ScreenCursorDefault() {
  g_RunCursorUp = false;
  while (QApplication::overrideCursor())
    QApplication::restoreOverrideCursor();
}

// From a worker, a message or question waits there for the answer, while the
// window shows it without a loop of its own.
void WindowPrompter::Message(const QString& text) {
  if (OnGuiThread()) return OpenMessageOver(MainForm(), text, {});
  AwaitGuiAnswer<int>([text](std::function<void(int)> answer) {
    OpenMessageOver(MainForm(), text, [answer] { answer(0); });
  });
}

void WindowPrompter::Flash(const QString& text) {
  RunOnGui([&] { FlashMessageOver(MainForm(), text); });
}

int WindowPrompter::Choice(const QString& text, const QString& button1, const QString& button2,
                           int focus) {
  // The window's own code asks on its thread through the Open* dialogs; a
  // question here could only be answered by a loop inside this call, so it
  // gets the answer Esc gives, which sends nothing more to the handbox.
  if (OnGuiThread()) return -1;
  return AwaitGuiAnswer<int>([=](std::function<void(int)> answer) {
    OpenChoiceOver(MainForm(), text, button1, button2, focus, answer);
  });
}

void WindowPrompter::Plain(const QString& text) {
  if (OnGuiThread()) return OpenPlainMessage(text, {});
  AwaitGuiAnswer<int>(
      [text](std::function<void(int)> answer) { OpenPlainMessage(text, [answer] { answer(0); }); });
}

// A dump shows the wait cursor for its whole length; pushing it again for each
// of its transactions would cost two cursor changes on the display every time.
void WindowPrompter::BusyBegin() {
  if (!OnGuiThread()) {
    const bool post = !g_RunCursorUp;
    t_BusyPosted.push_back(post);
    if (!post) return;
  }
  RunOnGui([this] {
    const QCursor* shown = QGuiApplication::overrideCursor();
    const bool push = !shown || shown->shape() != Qt::WaitCursor;
    if (push) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_pushed.push_back(push);
  });
}

void WindowPrompter::BusyEnd() {
  if (!OnGuiThread() && !t_BusyPosted.empty()) {
    const bool posted = t_BusyPosted.back();
    t_BusyPosted.pop_back();
    if (!posted) return;
  }
  RunOnGui([this] {
    const bool pushed = m_pushed.empty() || m_pushed.back();
    if (!m_pushed.empty()) m_pushed.pop_back();
    if (pushed) QGuiApplication::restoreOverrideCursor();
  });
}

void InstallWindowPrompting() {
  // The process has one user interface to prompt through (see the prompter).
  static WindowPrompter prompter;
  SetPrompter(&prompter);
  SetErrorReporter(ReportInPlainMessage);
}
