// Test entry of the layers without a window: a QCoreApplication around gtest.
#include "platform/ComPortMap.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  QCoreApplication app(argc, argv);
  // Lock files that other programs on the machine leave in the system folders
  // must not decide any test; those that test locks bring their own.
  QTemporaryDir locks;
  SetLockFolders({locks.path()});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
