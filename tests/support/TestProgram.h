// TestProgram: what every test program's entry does whichever main loop it runs on:
// the quiet log, the subreaper mark and, at the end, the sweep of the processes its
// tests left behind.
#pragma once

namespace testsupport {

// Before the tests: sets LMXQ_QUIET, makes this process the subreaper of what its
// tests start, and lets gtest take its options from the command line.
void PrepareTestProgram(int& argc, char** argv);
// After the tests: ends every process they left behind.
void EndLeftoverChildren();

}  // namespace testsupport
