// The verdict of a whole GoogleTest program, for the test command: a run that selected no test,
// whose --gtest_filter has a pattern that selects nothing (a suite renamed away from it), that
// skipped a test (a drive or a setting missing from the test environment) or that selects a
// DISABLED_ test fails, and says so in one line.
#pragma once

#include <string>

// The one-line verdict of the run that RUN_ALL_TESTS just ended, e.g.
// "69 tests ran, 0 failed, 0 skipped" or "FAILED: no test selected by --gtest_filter=Nothing*".
std::string TestProgramVerdictLine(int gtestResult);

// Prints the verdict line, writes it to the file named by QVR_TEST_VERDICT followed by one
// "ran Suite.Test" line for each test that ran (the test command collects these for its summary
// and its inventory of the stage), and returns the program's exit code: gtestResult, or 1 when
// the run selected no test, had a filter pattern that selects nothing, skipped a test or
// selected a disabled one. A --gtest_list_tests run is left as it is.
int FinishTestProgram(int gtestResult);
