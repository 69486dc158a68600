// The main window on the desktop: keyboard, screen readers, the status bar's
// room, resizing, styles and the names the desktop matches it by.
#include "AppFixture.h"

#include "app/ProgramIdentity.h"
#include "widgets/HexSpinEdit.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <map>
#include <set>

namespace {

// The widgets Tab reaches, in the order it reaches them.
QList<QWidget*> TabChain(QWidget* window) {
  QList<QWidget*> chain;
  QWidget* w = window;
  for (int i = 0; i < 200; ++i) {
    w = w->nextInFocusChain();
    if (w == window) break;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() &&
        !chain.contains(w))
      chain << w;
  }
  return chain;
}

// The letter after a single '&', lower case; 0 without a mnemonic.
QChar Mnemonic(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return QChar();
}

void PressKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(target, &press);
}

} // namespace

TEST_F(AppTest, RunIsReachedByTabMnemonicShortcutAndEnter) {
  Window = std::make_unique<MainWindow>(ProgramPath());
  MainWindow& w = *Window;
  w.show();
  AutoDetectTimer(w)->stop();
  RunButton(w)->setEnabled(true);

  const QList<QWidget*> chain = TabChain(&w);
  const QList<QWidget*> controls = {FromPageBox(w),  ToPageBox(w),  LowRamCheck(w),
                                    LowOnlyCheck(w), NoLogCheck(w), RunButton(w)};
  for (QWidget* c : controls)
    EXPECT_TRUE(chain.contains(c)) << c->metaObject()->className();
  // In reading order: the pages, the options, then Run.
  for (int i = 1; i < controls.size(); ++i)
    EXPECT_LT(chain.indexOf(controls[i - 1]), chain.indexOf(controls[i])) << i;

  struct {
    int N = 0;
    int count() const { return N; }
  } clicks;
  QObject::connect(RunButton(w), &QPushButton::clicked, [&clicks] { ++clicks.N; });
  // Enter in a spin box, which the box passes on, presses the default button.
  EXPECT_TRUE(RunButton(w)->isDefault());
  PressKey(FromPageBox(w), Qt::Key_Return);
  EXPECT_TRUE(PumpUntil([&] { return clicks.count() == 1; }, 2000));
  // Ctrl+R from anywhere in the window.
  bool shortcut = false;
  for (QAction* a : w.actions())
    if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_R)) {
      shortcut = true;
      a->trigger();
    }
  EXPECT_TRUE(shortcut);
  EXPECT_TRUE(PumpUntil([&] { return clicks.count() == 2; }, 2000));
  // Alt+R is the button's mnemonic; a disabled Run takes no key at all.
  EXPECT_EQ(RunButton(w)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_R));
  RunButton(w)->setEnabled(false);
  PressKey(FromPageBox(w), Qt::Key_Return);
  PumpFor(300);
  EXPECT_EQ(clicks.count(), 2);
}

// Every menu title and every captioned control of the window has a mnemonic,
// no two alike where they would meet; "Page" and "to" lead to their spin boxes.
TEST_F(AppTest, MenusAndControlsHaveDistinctMnemonics) {
  Window = std::make_unique<MainWindow>(ProgramPath());
  MainWindow& w = *Window;
  AutoDetectTimer(w)->stop();

  std::map<QChar, QString> window; // menu bar and the window's controls share Alt
  auto take = [](std::map<QChar, QString>& used, const QString& text) {
    const QChar m = Mnemonic(text);
    EXPECT_FALSE(m.isNull()) << text.toStdString();
    if (m.isNull()) return;
    EXPECT_EQ(used.count(m), 0u) << text.toStdString() << " and " << used[m].toStdString();
    used[m] = text;
  };
  for (QAction* a : MainMenu(w)->actions())
    take(window, a->text());
  for (const QString& t : {FromLabel(w)->text(), ToLabel(w)->text(), LowRamCheck(w)->text(),
                           LowOnlyCheck(w)->text(), NoLogCheck(w)->text(), RunButton(w)->text()})
    take(window, t);
  // Run's other caption must not clash either.
  EXPECT_EQ(window.count(Mnemonic("&Cancel")), 0u);

  std::map<QChar, QString> utilities;
  for (QAction* a : UtilitiesMenu(w)->actions())
    if (!a->isSeparator()) take(utilities, a->text());

  EXPECT_EQ(FromLabel(w)->buddy(), FromPageBox(w));
  EXPECT_EQ(ToLabel(w)->buddy(), ToPageBox(w));
  // Shown without the marks: the texts themselves stay as they are.
  EXPECT_EQ(QString(FromLabel(w)->text()).remove('&'), "Page");
  EXPECT_EQ(QString(RunButton(w)->text()).remove('&'), "Run");
}

// Screen readers get a name for every control a label does not name, and
// nothing for the spinner, which at rest shows nothing at all.
TEST_F(AppTest, ScreenReadersGetNamesAndNotTheSpinner) {
  Window = std::make_unique<MainWindow>(ProgramPath());
  MainWindow& w = *Window;
  w.show();
  AutoDetectTimer(w)->stop();

  for (QWidget* c :
       {static_cast<QWidget*>(FromPageBox(w)), static_cast<QWidget*>(ToPageBox(w)),
        static_cast<QWidget*>(ProgressBar(w)), static_cast<QWidget*>(LowOnlyCheck(w))}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << c->metaObject()->className();
  }
  EXPECT_TRUE(Spinner(w)->text().isEmpty());
  QAccessibleInterface* spinner = QAccessible::queryAccessibleInterface(Spinner(w));
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->state().invisible);
  Spinner(w)->setText("/");
  EXPECT_TRUE(spinner->text(QAccessible::Name).isEmpty());
}

// Both status panels show their whole text with room to the window's edge,
// during a real run and for a status longer than any foreseen, at the normal
// font and at twice its size, however narrow the user makes the window.
TEST_F(AppTest, StatusBarPanelsAreNeverCut) {
  StartSim(SimConfig{});
  const QFont normal = QApplication::font();
  auto expectWhole = [](MainWindow& w, double factor) {
    w.resize(50, w.height()); // as narrow as it lets itself be
    PumpFor(20);
    for (QLabel* panel : {ConnectionPanel(w), RatePanel(w)}) {
      if (!panel->isVisible()) continue;
      const int textWidth = panel->fontMetrics().horizontalAdvance(panel->text());
      EXPECT_LE(textWidth, panel->contentsRect().width())
          << factor << "x: " << panel->text().toStdString();
      // The text keeps clear of the window's edge.
      EXPECT_LT(panel->mapTo(&w, panel->contentsRect().topRight()).x(), w.width() - 2)
          << factor << "x: " << panel->text().toStdString();
    }
  };
  for (double factor : {1.0, 2.0}) {
    QFont f = normal;
    f.setPointSizeF(normal.pointSizeF() * factor);
    QApplication::setFont(f);
    MainWindow& w = OpenWindow(true);
    ASSERT_TRUE(RunButton(w)->isEnabled());

    bool checked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!RatePanel(w)->isVisible() || RatePanel(w)->text().isEmpty()) return;
      poll.stop();
      checked = true;
      expectWhole(w, factor);
      RunButton(w)->click(); // cancel
    });
    poll.start(5);
    ClickRun(DumpPath(QString("status%1.bin").arg(factor)));
    EXPECT_TRUE(checked) << factor;

    w.SetStatus("Unknown Meade on COM255 at 115200 baud. No scope detected, checked twice");
    expectWhole(w, factor);
    Window.reset();
  }
  QApplication::setFont(normal);
}

// Under each style at hand the controls get the room they ask for and no more,
// and room gained by resizing goes to the progress bar and the free space.
TEST_F(AppTest, LayoutHoldsUnderEveryStyleAndGrowsWithTheWindow) {
  const QString styleBefore = QApplication::style()->name();
  for (const QString& key : QStyleFactory::keys()) {
    QApplication::setStyle(key);
    Window = std::make_unique<MainWindow>(ProgramPath());
    MainWindow& w = *Window;
    w.show();
    AutoDetectTimer(w)->stop();
    PumpFor(10);
    const std::string style = key.toStdString();
    const QList<QWidget*> controls = {FromLabel(w),   FromPageBox(w),  ToLabel(w),    ToPageBox(w),
                                      LowRamCheck(w), LowOnlyCheck(w), NoLogCheck(w), RunButton(w)};
    std::map<QWidget*, QSize> sizes;
    for (QWidget* c : controls) {
      EXPECT_GE(c->width(), c->minimumSizeHint().width()) << style;
      EXPECT_GE(c->height(), c->minimumSizeHint().height()) << style;
      // No control is blown up beyond what it asks for (labels take their row's height).
      if (!qobject_cast<QLabel*>(c)) {
        EXPECT_LE(c->height(), c->sizeHint().height() + 2) << style;
      }
      sizes[c] = c->size();
    }
    // The window is as small as its contents, not a fixed design scaled up.
    EXPECT_LE(w.height(), w.sizeHint().height() + 2) << style;

    w.resize(w.width() * 2, w.height() * 2);
    PumpFor(20);
    EXPECT_EQ(ProgressBar(w)->width(), w.centralWidget()->width()) << style;
    EXPECT_EQ(ProgressBar(w)->mapTo(&w, QPoint(0, ProgressBar(w)->height())).y(),
              StatusLine(w)->y())
        << style;
    for (QWidget* c : controls)
      EXPECT_EQ(c->size(), sizes[c]) << style << " " << c->metaObject()->className();
    // The page label takes the width gained on Run's row.
    EXPECT_GT(PageLabel(w)->width(), PageLabel(w)->minimumWidth()) << style;
    Window.reset();
  }
  QApplication::setStyle(styleBefore);
}

// The window class, the Wayland app id and the menu entry's file name and
// StartupWMClass agree, so a dock matches the window to its entry; dialogs
// without a title of their own show the program's name.
TEST_F(AppTest, WindowClassMatchesTheMenuEntry) {
  const QString nameBefore = QCoreApplication::applicationName();
  const QString displayBefore = QGuiApplication::applicationDisplayName();
  ApplyProgramIdentity();
  const QString name = QCoreApplication::applicationName();
  const QString display = QGuiApplication::applicationDisplayName();
  const QString desktop = QGuiApplication::desktopFileName();
  QCoreApplication::setApplicationName(nameBefore);
  QGuiApplication::setApplicationDisplayName(displayBefore);
  QGuiApplication::setDesktopFileName(QString());

  QFile entry(QUILLMAW_DESKTOP_ENTRY);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  QString wmClass, entryName;
  for (const QByteArray& line : entry.readAll().split('\n')) {
    if (line.startsWith("StartupWMClass=")) wmClass = QString::fromUtf8(line.mid(15));
    if (line.startsWith("Name=")) entryName = QString::fromUtf8(line.mid(5));
  }
  EXPECT_EQ(QFileInfo(entry.fileName()).completeBaseName(), desktop);
  EXPECT_EQ(wmClass, name); // X11 takes the class from the application name
  EXPECT_EQ(display, entryName);
  EXPECT_EQ(display, "Quillmaw");
  EXPECT_FALSE(display.contains("Harvix"));
}
