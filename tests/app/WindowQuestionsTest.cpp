// The window's own questions come up while its thread stays in its one loop:
// the handler that asked has returned, and the answer still leads on.
#include "AppFixture.h"
#include "widgets/HexSpinEdit.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kNoLevel = -1;
constexpr int kRunWaitMs = 120000;

// Leaves the question that starts with Text to the test: once it is up, a
// zero-timer notes the loop level it runs at and presses Button by its name
// (the tests pump without a loop of their own, so the level is 0 unless the
// question runs a loop inside the handler that asked).
class WindowQuestionsTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    const PromptAnswer usual = Answer;
    Answer = [this, usual](const QString& kind, const QString& text) {
      if (Text.isEmpty() || !text.startsWith(Text)) return usual(kind, text);
      QTimer::singleShot(0, [this] { PressLater(); });
      return -2;
    };
  }
  void PressLater() {
    LevelWhileUp = QThread::currentThread()->loopLevel();
    if (WhileUp) WhileUp();
    auto* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    auto* button = dialog->findChild<QPushButton*>(Button);
    ASSERT_NE(button, nullptr) << Button.toStdString();
    button->click();
  }

  QString Text;
  QString Button;
  std::function<void()> WhileUp;
  int LevelWhileUp = kNoLevel;
};

} // namespace

TEST_F(WindowQuestionsTest, TheStartUpQuestionLeavesTheLoopAloneAndYesSearches) {
  StartSim(SimConfig{});
  Text = "Try to AutoDetect a connected scope";
  Button = "Button1";                // YES
  MainWindow& w = OpenWindow(false); // the fixture's own answer is not asked
  EXPECT_EQ(LevelWhileUp, 0);
  EXPECT_TRUE(w.ScopePortForTest().State.ScopeFound);
  EXPECT_TRUE(RunButton(w)->isEnabled());
}

// The save dialog, then the question about a part under the chosen name: each
// comes up with the handler returned, a second Run meanwhile is ignored, and
// "Start again" goes on to the dump.
TEST_F(WindowQuestionsTest, RunsSaveDialogAndPartQuestionLeaveTheLoopAloneAndLeadToTheDump) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  FromPageBox(w)->SetValue(0);
  ToPageBox(w)->SetValue(1);
  const QString path = DumpPath("questions.bin");
  QFile part(path + ".part");
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write("no description beside it");
  part.close();

  int saveDialogLevel = kNoLevel;
  Window->SetSaveDialogHook([&](QFileDialog* dialog) {
    saveDialogLevel = QThread::currentThread()->loopLevel();
    ++SaveDialogShown;
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
  });
  Text = "The incomplete dump " + path + ".part cannot be resumed";
  Button = "Start again";
  WhileUp = [&] {
    EXPECT_TRUE(w.RunActive());
    RunButton(w)->click();
  };
  RunButton(w)->click();
  EXPECT_TRUE(PumpUntil([&] { return LevelWhileUp != kNoLevel && !w.RunActive(); }, kRunWaitMs));

  EXPECT_EQ(saveDialogLevel, 0);
  EXPECT_EQ(LevelWhileUp, 0);
  EXPECT_EQ(SaveDialogShown, 1) << "a second Run while the question was up";
  EXPECT_EQ(ReadFile(path).size(), 2 * 0x8000);
  EXPECT_FALSE(QFile::exists(path + ".part"));
}
