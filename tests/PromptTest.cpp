#include "PromptTest.h"

#include "util/AppPaths.h"
#include "util/Prompter.h"

#include <QFile>

namespace {
int Answered(const PromptAnswer* answer, const QString& kind, const QString& text) {
  if (*answer) return (*answer)(kind, text);
  return kind == "Ask" ? 2 : 0;
}

// Records every prompt with the kinds the window's dialogs report.
class RecordingCatcher : public PromptCatcher, public UserPrompter {
public:
  void Begin(QStringList* seen, const PromptAnswer* answer) override {
    m_seen = seen;
    m_answer = answer;
    SetPrompter(this);
  }
  void End() override { SetPrompter(nullptr); }

  void Message(const QString& text) override { Record("Show", text); }
  void Flash(const QString& text) override { Record("Flash", text); }
  int Choice(const QString& text, const QString&, const QString&, int) override {
    const int button = Record("Ask", text);
    return button == 1 || button == 2 ? button : -1;
  }
  void Plain(const QString& text) override { Record("Plain", text); }

private:
  int Record(const QString& kind, const QString& text) {
    *m_seen << kind + ": " + text;
    return Answered(m_answer, kind, text);
  }
  QStringList* m_seen = nullptr;
  const PromptAnswer* m_answer = nullptr;
};

RecordingCatcher g_Recorder;
PromptCatcher* g_Catcher = &g_Recorder;
} // namespace

void SetPromptCatcher(PromptCatcher* catcher) {
  g_Catcher = catcher ? catcher : &g_Recorder;
}

void PromptTest::SetUp() {
  PlatformTest::SetUp();
  Dialogs.clear();
  g_Catcher->Begin(&Dialogs, &Answer);
  // The fake program keeps its files in its own folder, as a portable one does.
  QFile marker(AppDir() + "/" + kPortableMarkerName);
  EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  InitAppFolders(ProgramPath());
}

void PromptTest::TearDown() {
  PlatformTest::TearDown();
  // Last, so that a window's catcher can hand the error reports back to its dialogs.
  g_Catcher->End();
}
