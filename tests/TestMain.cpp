// Test entry: a real QApplication (offscreen unless told otherwise) around gtest.
#include "platform/ComPortMap.h"
#include "util/widgets/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
