// Test entry of the widgets and the window: a real QApplication (offscreen
// unless told otherwise) around gtest, whose tests answer the real dialogs.
#include "PromptTest.h"
#include "WaitingDialogs.h"
#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Each dialog is still built and shown, then answered as the test says; a
// notice stays up only briefly.
class DialogCatcher : public PromptCatcher {
public:
  void Begin(QStringList* seen, const PromptAnswer* answer) override {
    FlashMessageMs = 20;
    SetDialogObserver([seen, answer](const DialogEvent& e) {
      *seen << e.Kind + ": " + e.Text;
      if (*answer) return (*answer)(e.Kind, e.Text);
      return e.Kind == "Ask" ? 2 : 0;
    });
  }
  void End() override {
    SetDialogObserver({});
    SetErrorReporter(PlainMessage);
    FlashMessageMs = kFlashMessageMs;
  }
};
} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  // Lock files that other programs on the machine leave in the system folders
  // must not decide any test; those that test locks bring their own.
  QTemporaryDir locks;
  SetLockFolders({locks.path()});
  InstallWindowPrompting();
  // Tests call units on this thread that expect an answer in line.
  WaitingWindowPrompter prompter;
  SetPrompter(&prompter);
  DialogCatcher catcher;
  SetPromptCatcher(&catcher);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
