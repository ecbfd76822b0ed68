# Whole GoogleTest programs run as one test (tests/TestProgramVerdict.h) write their verdict
# line, with what they ran and skipped, and then the tests that ran, to
# <build>/test-verdicts/<test>.txt; scripts/test puts the line in its summary, fails a stage in
# which such a test wrote no verdict, and checks the tests against the stage's inventory.
set(QVR_TEST_VERDICT_DIR ${CMAKE_BINARY_DIR}/test-verdicts)
file(MAKE_DIRECTORY ${QVR_TEST_VERDICT_DIR})

function(qvr_test_verdict test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QVR_TEST_VERDICT=${QVR_TEST_VERDICT_DIR}/${test}.txt")
endfunction()
