// Entry of the engine's test programs: no Qt; the main loop is the poll(2) one that
// lmxq-get runs on.
#include <gtest/gtest.h>

#include "tests/support/TestProgram.h"

int main(int argc, char** argv) {
  testsupport::PrepareTestProgram(argc, argv);
  const int status = RUN_ALL_TESTS();
  testsupport::EndLeftoverChildren();
  return status;
}
