// Entry of the test programs of windows and the installer: a QApplication on the
// offscreen platform, so tests of Qt's main loop and of windows run without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/support/TestProgram.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testsupport::PrepareTestProgram(argc, argv);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  testsupport::EndLeftoverChildren();
  return status;
}
