// The message, notice and choice dialogs, and where they are placed.
#include "PromptTest.h"

#include "WaitingDialogs.h"
#include "util/Prompter.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

class DialogsTest : public PromptTest {
protected:
  void SetUp() override {
    PromptTest::SetUp();
    Answer = [](const QString&, const QString&) { return -2; }; // the test answers
  }
};

// Runs f on the modal dialog once its own event loop is running.
void OnModal(std::function<void(QWidget*)> f) {
  QTimer::singleShot(0, [f] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    f(w);
  });
}

int CountDialogs() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w)) ++n;
  return n;
}

QPushButton* Button(QWidget* w, const char* name) {
  return w->findChild<QPushButton*>(name);
}

// Records the message text of every dialog that is shown and painted.
class ShownDialogs : public QObject {
public:
  ShownDialogs() { qApp->installEventFilter(this); }
  ~ShownDialogs() override { qApp->removeEventFilter(this); }
  QStringList Shown;   // text / number of buttons
  QStringList Painted; // text

protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* d = qobject_cast<QDialog*>(o);
    if (d && (e->type() == QEvent::Show || e->type() == QEvent::Paint)) {
      auto* label = d->findChild<QLabel*>("Message");
      if (!label) return false;
      QString entry = label->text();
      if (e->type() == QEvent::Show)
        Shown << entry + " / buttons: " + QString::number(d->findChildren<QPushButton*>().size());
      else if (!Painted.contains(entry))
        Painted << entry;
    }
    return false;
  }
};

} // namespace

TEST(PlaceOverRect, Arithmetic) {
  struct Case {
    const char* Name;
    QPoint Ref;
    QSize RefSize, Win;
    QRect Screen;
    QPoint Expected;
    bool Centre;
  };
  const QRect screen(0, 0, 1024, 768);
  const std::vector<Case> cases = {
      {"centred over reference", {100, 100}, {400, 300}, {200, 100}, screen, {200, 200}, false},
      {"odd sizes halve toward zero", {0, 0}, {101, 51}, {31, 11}, screen, {35, 20}, false},
      {"near right and bottom edge", {900, 700}, {200, 100}, {200, 100}, screen, {824, 648}, false},
      {"near top-left never below 0", {0, 0}, {100, 60}, {300, 200}, screen, {0, 0}, false},
      {"wider than screen", {0, 0}, {1024, 768}, {1200, 100}, screen, {-176, 334}, false},
      {"taller than screen", {0, 0}, {1024, 768}, {100, 800}, screen, {462, -52}, false},
      {"minimised reference", {-32000, -32000}, {160, 24}, {200, 100}, screen, {}, true},
      {"only x centre negative", {-32000, 100}, {160, 300}, {200, 100}, screen, {0, 200}, false},
      {"only y centre negative", {100, -32000}, {400, 24}, {200, 100}, screen, {200, 0}, false},
      {"second screen",
       {1100, 50},
       {400, 300},
       {200, 100},
       {1024, 0, 800, 600},
       {1200, 150},
       false},
      {"second screen edge",
       {1700, 450},
       {200, 200},
       {200, 100},
       {1024, 0, 800, 600},
       {1624, 480},
       false},
  };
  for (const auto& c : cases) {
    Placement p = PlaceOverRect(c.Ref, c.RefSize, c.Win, c.Screen);
    EXPECT_EQ(p.CentreOnScreen, c.Centre) << c.Name;
    if (!c.Centre) {
      EXPECT_EQ(p.Pos, c.Expected) << c.Name;
    }
  }
}

// A top-level reference is measured from its client point (-4, -23), a control
// from its own corner; a minimised window puts the dialog in the screen centre.
TEST_F(DialogsTest, PlaceOverFormReferencePoints) {
  QWidget main;
  main.setGeometry(200, 150, 400, 300);
  main.show();
  QWidget* child = new QWidget(&main);
  child->setGeometry(10, 20, 100, 40);
  child->show();
  QWidget win;
  win.resize(144, 60);

  const QSize outer = main.frameGeometry().size();
  const QPoint ref = main.mapToGlobal(QPoint(-4, -23));
  PlaceOverForm(&main, &win);
  EXPECT_EQ(win.pos(), QPoint(ref.x() + outer.width() / 2 - 72, ref.y() + outer.height() / 2 - 30));

  const QPoint cref = child->mapToGlobal(QPoint(0, 0));
  PlaceOverForm(child, &win);
  EXPECT_EQ(win.pos(), QPoint(cref.x() + 50 - 72, cref.y() + 20 - 30));

  main.showMinimized();
  PumpUntil([&] { return main.isMinimized(); }, 1000);
  const QRect s = main.screen()->geometry();
  PlaceOverForm(&main, &win);
  EXPECT_EQ(win.pos(), QPoint(s.x() + (s.width() - 144) / 2, s.y() + (s.height() - 60) / 2));
}

TEST_F(DialogsTest, ShowMessageLookAndLifetime) {
  const int before = CountDialogs();
  bool seen = false;
  OnModal([&](QWidget* w) {
    seen = true;
    EXPECT_TRUE(w->windowTitle().isEmpty());
    EXPECT_EQ(w->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(w->contentsMargins(), QMargins(2, 2, 2, 2));
    auto* label = w->findChild<QLabel*>("Message");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(),
              "No Free Com ports found on this machine\nNo logging will be carried out");
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const auto buttons = w->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "OK");
    // Text on top, button centred under it.
    EXPECT_GT(buttons[0]->y(), label->geometry().bottom());
    EXPECT_LE(std::abs(buttons[0]->geometry().center().x() - w->width() / 2), 1);
    buttons[0]->click();
  });
  ShowMessageOver(nullptr,
                  "No Free Com ports found on this machine\rNo logging will be carried out");
  EXPECT_TRUE(seen);
  EXPECT_EQ(Dialogs,
            QStringList({"Show: No Free Com ports found on this machine\rNo logging will be "
                         "carried out"}));
  EXPECT_EQ(CountDialogs(), before); // destroyed before returning
}

// A long message wraps instead of making the dialog wider than the screen.
TEST_F(DialogsTest, ShowMessageWrapsLongText) {
  OnModal([](QWidget* w) {
    auto* label = w->findChild<QLabel*>("Message");
    EXPECT_LE(w->width(), w->screen()->geometry().width() / 2 + 40);
    EXPECT_GT(label->height(), 3 * label->fontMetrics().height());
    w->close();
  });
  ShowMessageOver(nullptr, QString("word ").repeated(200));
}

// The observer's answer clicks the real dialog; modal loops nest, so a handler
// that runs inside one dialog can show another.
TEST_F(DialogsTest, ObserverAnswersRealDialogsAndDialogsNest) {
  int inner = 0;
  OnModal([&](QWidget* outer) {
    Answer = [](const QString& kind, const QString&) { return kind == "Ask" ? 1 : 0; };
    inner = AskChoiceOver(outer, "Data Mode required", "Download", "Peek", 1);
    ShowMessageOver(outer, "nested");
    PlainMessage("ClearLog died");
    EXPECT_EQ(QApplication::activeModalWidget(), outer);
    Button(outer, "OK")->click();
  });
  ShowMessageOver(nullptr, "outer");
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(Dialogs, QStringList({"Show: outer", "Ask: Data Mode required", "Show: nested",
                                  "Plain: ClearLog died"}));
}

TEST_F(DialogsTest, PlainMessageIsPlainOkBox) {
  OnModal([](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->text(), "This Mounts List Data has not been defined yet\nUsing Guessed");
    EXPECT_EQ(box->buttons().size(), 1);
    box->button(QMessageBox::Ok)->click();
  });
  PlainMessage("This Mounts List Data has not been defined yet\rUsing Guessed");
  EXPECT_EQ(Dialogs.size(), 1);
}

// Over a visible main window the plain box is its child, so it opens over it and
// carries the program's name as its title.
TEST_F(DialogsTest, PlainMessageOpensOverTheMainWindow) {
  QWidget form;
  form.setGeometry(300, 200, 400, 300);
  form.show();
  SetMainForm(&form);
  QWidget* parent = nullptr;
  QString title;
  OnModal([&](QWidget* w) {
    parent = w->parentWidget();
    title = w->windowTitle();
    w->close();
  });
  PlainMessage("Currently selected Port is no longer Available");
  SetMainForm(nullptr);
  EXPECT_EQ(parent, &form);
  EXPECT_EQ(title, QGuiApplication::applicationDisplayName());
}

namespace {
// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Under a dark style every dialog's text stays readable on its background:
// the colours come from the palette, not a fixed background with palette text.
TEST_F(DialogsTest, DialogTextIsReadableUnderADarkPalette) {
  const QPalette before = QApplication::palette();
  QPalette dark = before;
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
    dark.setColor(role, QColor(0x35, 0x35, 0x35));
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
  QApplication::setPalette(dark);

  const QStringList kinds = {"message", "choice", "buttons"};
  for (const QString& kind : kinds) {
    double contrast = 0;
    OnModal([&](QWidget* w) {
      auto* label = w->findChild<QLabel*>("Message");
      ASSERT_NE(label, nullptr);
      // The label paints on the dialog's background with its own text colour.
      const QColor back = w->palette().color(w->backgroundRole());
      const QColor text = label->palette().color(label->foregroundRole());
      contrast = Contrast(back, text);
      w->close();
    });
    if (kind == "message") ShowMessageOver(nullptr, "Quillmaw 2.6.0.0");
    if (kind == "choice") AskChoiceOver(nullptr, "Data Mode required", "Download", "Peek", 1);
    if (kind == "buttons")
      AskButtonsOver(nullptr, "Resume the dump?", {"Resume", "Start again", "Cancel"}, 1, 3);
    EXPECT_GE(contrast, 4.5) << kind.toStdString();
  }
  QApplication::setPalette(before);
}

// The processing box stays on top: a message shown while it is up must not
// open behind it.
TEST_F(DialogsTest, DialogsShownOverAStayOnTopBoxStayAboveIt) {
  QDialog box(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
  box.show();
  for (const QString& kind : {QString("message"), QString("choice"), QString("plain")}) {
    bool onTop = false;
    QWindow* transientParent = nullptr;
    OnModal([&](QWidget* w) {
      onTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      transientParent = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
      w->close();
    });
    if (kind == "message")
      ShowMessageOver(nullptr, "No Free Com ports found on this machine\rNo logging will be "
                               "carried out");
    if (kind == "choice")
      AskChoiceOver(nullptr, "Try to AutoDetect a connected scope", "YES", "NO", 2);
    if (kind == "plain") PlainMessage("Failed to get Handle to COM3");
    EXPECT_TRUE(onTop) << kind.toStdString();
    EXPECT_EQ(transientParent, box.windowHandle()) << kind.toStdString();
  }
}

// The notice returns at once, without pumping: it stays up for its time while
// the loop goes on, and then closes by itself.
TEST_F(DialogsTest, FlashMessageStaysForItsTimeWithoutHoldingTheCaller) {
  FlashMessageMs = 400;
  const int before = CountDialogs();
  ShownDialogs shown;
  QElapsedTimer t;
  t.start();
  FlashMessageOver(nullptr, "Baud set to 115k");
  EXPECT_LT(t.elapsed(), 100);
  EXPECT_EQ(shown.Shown, QStringList({"Baud set to 115k / buttons: 0"}));
  EXPECT_TRUE(shown.Painted.isEmpty()); // nothing was pumped
  EXPECT_TRUE(PumpUntil([&] { return !shown.Painted.isEmpty(); }, 1000));
  EXPECT_TRUE(PumpUntil([&] { return CountDialogs() == before; }, 3000));
  EXPECT_GE(t.elapsed(), 400);
  EXPECT_EQ(Dialogs, QStringList({"Flash: Baud set to 115k"}));
  EXPECT_EQ(shown.Painted, QStringList({"Baud set to 115k"}));
}

struct ChoiceGeometry {
  QSize Client;
  QRect Label, B1, B2;
  QWidget* Focus = nullptr;
  QWidget* B1Widget = nullptr;
  QWidget* B2Widget = nullptr;
  QFont Font;
};

// Shows a choice, records its layout and closes it with the close box.
ChoiceGeometry MeasureChoice(const QString& text, const QString& c1, const QString& c2, int focus,
                             int* result = nullptr) {
  ChoiceGeometry g;
  OnModal([&](QWidget* w) {
    g.Client = w->size();
    EXPECT_EQ(w->minimumSize(), w->maximumSize()); // fixed frame
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w->windowTitle().isEmpty());
    g.Label = w->findChild<QLabel*>("Message")->geometry();
    g.B1Widget = Button(w, "Button1");
    g.B2Widget = Button(w, "Button2");
    g.B1 = g.B1Widget->geometry();
    g.B2 = g.B2Widget->geometry();
    EXPECT_EQ(Button(w, "Button1")->text(), c1);
    EXPECT_EQ(Button(w, "Button2")->text(), c2);
    g.Focus = w->focusWidget();
    g.Font = w->font();
    w->close();
  });
  int r = AskChoiceOver(nullptr, text, c1, c2, focus);
  if (result) *result = r;
  return g;
}

TEST_F(DialogsTest, AskChoiceShortMessageYesNo) {
  int result = 0;
  ChoiceGeometry g = MeasureChoice("Go?", "YES", "NO", 2, &result);
  EXPECT_EQ(result, -1); // the close box
  EXPECT_EQ(g.Client, QSize(144, 60));
  EXPECT_EQ(g.B1, QRect(8, 30, 60, 25));
  EXPECT_EQ(g.B2, QRect(76, 30, 60, 25));
  EXPECT_EQ(g.Label.top(), 5);
  EXPECT_LE(std::abs(g.Label.center().x() - 72), 1);
  EXPECT_EQ(g.Focus, g.B2Widget);

  g = MeasureChoice("Go?", "YES", "NO", 1);
  EXPECT_EQ(g.Focus, g.B1Widget);
}

// Each line beyond the first makes the window taller and moves the buttons down
// by one line height.
TEST_F(DialogsTest, AskChoiceExtraLinesAddHeight) {
  const ChoiceGeometry one = MeasureChoice("Go?", "YES", "NO", 1);
  const ChoiceGeometry two = MeasureChoice("Go?\rNow?", "YES", "NO", 1);
  const ChoiceGeometry three = MeasureChoice("Go?\r\nNow?\nReally?", "YES", "NO", 1);
  const int line = two.Client.height() - 60;
  EXPECT_GT(line, 0);
  EXPECT_LE(line, QFontMetrics(two.Font).lineSpacing() + 1);
  EXPECT_GE(line, QFontMetrics(two.Font).height() - 1);
  EXPECT_EQ(two.B1.top(), 30 + line);
  EXPECT_EQ(two.B2.top(), 30 + line);
  EXPECT_EQ(two.Label.height(), one.Label.height() + line);
  EXPECT_EQ(three.Client.height(), 60 + 2 * line);
  EXPECT_EQ(two.Client.width(), 144);
}

// Wide captions widen the buttons; a wide message widens the window.
TEST_F(DialogsTest, AskChoiceWidthsFollowCaptionsAndMessage) {
  const QString longCaption = "Use the extended peek method";
  const QString message = "Try to AutoDetect a connected scope, on every free port, at every baud";
  ChoiceGeometry g = MeasureChoice("Go?", longCaption, "NO", 1);
  const QFontMetrics fm(g.Font);
  const int bw = qRound(fm.horizontalAdvance(longCaption) * 1.2);
  ASSERT_GT(bw, 60);
  EXPECT_EQ(g.B1.width(), bw);
  EXPECT_EQ(g.B2.width(), bw);
  EXPECT_EQ(g.Client.width(), qRound(2 * bw * 1.2));
  const int gap = (g.Client.width() - 2 * bw) / 3;
  EXPECT_EQ(g.B1.left(), gap);
  EXPECT_EQ(g.B2.left(), 2 * gap + bw);

  g = MeasureChoice(message, "YES", "NO", 1);
  const int lw = fm.horizontalAdvance(message);
  ASSERT_GT(lw, 120);
  EXPECT_NEAR(g.Client.width(), qRound(lw * 1.2), 1);
  EXPECT_LE(std::abs(g.Label.center().x() - g.Client.width() / 2), 1);
}

TEST_F(DialogsTest, AskChoiceResults) {
  // Each answer through the real buttons; Esc answers as the close box does,
  // whichever button has the focus.
  const std::vector<std::pair<const char*, int>> cases = {
      {"Button1", 1}, {"Button2", 2}, {"close", -1}, {"esc", -1}};
  for (int focus : {1, 2})
    for (const auto& c : cases) {
      const QString how = c.first;
      OnModal([&](QWidget* w) {
        if (how == "close") {
          w->close();
        } else if (how == "esc") {
          QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : w,
                                  &esc);
          // A dialog that ignores Esc would wait for ever.
          QTimer::singleShot(500, [dialog = QPointer<QWidget>(w)] {
            if (!dialog) return;
            ADD_FAILURE() << "Esc left the question up";
            dialog->close();
          });
        } else {
          Button(w, c.first)->click();
        }
      });
      EXPECT_EQ(AskChoiceOver(nullptr, "Data Mode required", "Download", "Peek", focus), c.second)
          << c.first << " focus " << focus;
    }

  // The observer's answers reach the same buttons.
  for (int a : {1, 2, -1}) {
    Answer = [a](const QString&, const QString&) { return a; };
    EXPECT_EQ(AskChoiceOver(nullptr, "Try to AutoDetect a connected scope", "YES", "NO", 2), a);
  }
}

// The buttons dialog: every caption whole, each button its answer, Enter the
// focused one, Esc the one named for it (or nothing), the close box -1.
TEST_F(DialogsTest, AskButtonsAnswersAndKeys) {
  const QStringList buttons = {"Resume with its settings", "Start again", "Cancel"};
  const QString text = "The incomplete dump x.bin.part does not fit this run.\rResume it?";
  struct TableCase {
    const char* How;
    int Escape;
    int Expected;
  };
  const TableCase cases[] = {
      {"Resume with its settings", 3, 1},
      {"Cancel", 3, 3},
      {"enter", 3, 2},
      {"esc", 3, 3},
      {"esc", 0, -1},
      {"close", 3, -1},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(std::string(c.How) + " escape " + std::to_string(c.Escape));
    const QString how = c.How;
    bool stayedAfterEsc = false;
    OnModal([&](QWidget* w) {
      const QFontMetrics fm(w->font());
      for (const QString& caption : buttons) {
        QPushButton* b = Button(w, caption.toLatin1().constData());
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b->width(), fm.horizontalAdvance(caption));
      }
      if (how == "enter" || how == "esc") {
        QKeyEvent key(QEvent::KeyPress, how == "enter" ? Qt::Key_Return : Qt::Key_Escape,
                      Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : w,
                                &key);
        stayedAfterEsc = w->isVisible();
        if (stayedAfterEsc) w->close();
      } else if (how == "close") {
        w->close();
      } else {
        Button(w, c.How)->click();
      }
    });
    EXPECT_EQ(AskButtonsOver(nullptr, text, buttons, 2, c.Escape), c.Expected);
    if (how == "esc" && c.Escape == 0) {
      EXPECT_TRUE(stayedAfterEsc);
    }
  }

  // The observer sees the question with all its buttons and answers through them.
  QStringList seen;
  for (int a : {1, 3, -1}) {
    SetDialogObserver([&seen, a](const DialogEvent& e) {
      seen = QStringList{e.Kind, e.Text} + e.Buttons;
      return a;
    });
    EXPECT_EQ(AskButtonsOver(nullptr, text, buttons, 1, 3), a);
    EXPECT_EQ(seen, (QStringList{"Ask", text} + buttons));
  }
}

namespace {
Qt::CursorShape ShownCursor() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c ? c->shape() : Qt::BitmapCursor; // none
}
} // namespace

// A transaction's wait cursor: pushed and popped outside a run, left alone under
// the run's own wait cursor, and never popping one it did not push.
TEST_F(DialogsTest, TransactionWaitCursorKeepsTheStack) {
  struct Case {
    const char* Name;
    std::function<void()> Before;         // cursors up when the transaction starts
    std::function<void()> During;         // what happens while it waits
    std::vector<Qt::CursorShape> Unstack; // what the stack holds after it, top first
  };
  const Case cases[] = {
      {"no cursor", [] {}, [] {}, {}},
      {"under a run", [] { ScreenCursorBusy(); }, [] {}, {Qt::WaitCursor}},
      {"under another cursor",
       [] { QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor)); },
       [] {},
       {Qt::CrossCursor}},
      {"cancelled while waiting", [] { ScreenCursorBusy(); }, [] { ScreenCursorDefault(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenCursorDefault();
    c.Before();
    Prompter().BusyBegin();
    EXPECT_EQ(ShownCursor(), Qt::WaitCursor);
    c.During();
    Prompter().BusyEnd();
    for (Qt::CursorShape shape : c.Unstack) {
      EXPECT_EQ(ShownCursor(), shape);
      QGuiApplication::restoreOverrideCursor();
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ScreenCursorDefault();
  }
}

namespace {
// Counts the calls that reach the window's thread from elsewhere.
class CallCounter : public QObject {
public:
  int Calls = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MetaCall) ++Calls;
    return false;
  }
};
} // namespace

// A worker's transaction pushes and pops the wait cursor through the window's
// thread, except under a run's own wait cursor: there it must not wake the window.
TEST_F(DialogsTest, WorkerTransactionWaitCursor) {
  struct Case {
    const char* Name;
    std::function<void()> Before;
    bool ReachesWindow;
    std::vector<Qt::CursorShape> Unstack; // top first
  };
  const Case cases[] = {
      {"no cursor", [] {}, true, {}},
      {"under a run", [] { ScreenCursorBusy(); }, false, {Qt::WaitCursor}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenCursorDefault();
    c.Before();
    CallCounter counter;
    qApp->installEventFilter(&counter);
    std::atomic<bool> begun{false}, done{false};
    std::atomic<int> shownDuring{Qt::BitmapCursor};
    std::atomic<bool> release{false};
    std::thread worker([&] {
      Prompter().BusyBegin();
      begun = true;
      while (!release)
        std::this_thread::yield();
      Prompter().BusyEnd();
      done = true;
    });
    while (!begun)
      QCoreApplication::processEvents();
    shownDuring = ShownCursor();
    release = true;
    while (!done)
      QCoreApplication::processEvents();
    worker.join();
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(shownDuring, Qt::WaitCursor);
    EXPECT_EQ(counter.Calls > 0, c.ReachesWindow);
    for (Qt::CursorShape shape : c.Unstack) {
      EXPECT_EQ(ShownCursor(), shape);
      QGuiApplication::restoreOverrideCursor();
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ScreenCursorDefault();
  }
}

// On the window's thread the program's prompter and its error report show a
// message and return with it still up; a question there cannot wait for its
// answer and gets the one Esc gives, without a dialog.
TEST_F(DialogsTest, TheWindowPrompterOnTheWindowsThreadNeverWaits) {
  WindowPrompter prompter;
  const int before = CountDialogs();
  prompter.Message("Timeout from scope, refer log for details");
  EXPECT_EQ(CountDialogs(), before + 1);
  prompter.Plain("ClearLog died");
  ReportInPlainMessage("Unknown error");
  QWidget* up = QApplication::activeModalWidget();
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(prompter.Choice("Scope is still in download mode", "Abort close", "Close anyway", 1),
            -1);
  EXPECT_EQ(Dialogs, QStringList({"Show: Timeout from scope, refer log for details",
                                  "Plain: ClearLog died", "Plain: Unknown error"}));
  // Each closes from the loop as any dialog does.
  for (int i = 0; i < 3 && QApplication::activeModalWidget(); ++i)
    QApplication::activeModalWidget()->close();
  EXPECT_TRUE(PumpUntil([&] { return CountDialogs() == before; }, 5000));
}
