#include "TestProgramVerdict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

// A skip's message on one line, without the "Skipped" that GoogleTest puts first.
std::string SkipReason(const testing::TestResult& result)
{
    for (int k = 0; k < result.total_part_count(); ++k) {
        const testing::TestPartResult& part = result.GetTestPartResult(k);
        if (!part.skipped()) {
            continue;
        }
        std::string reason;
        for (const char c : std::string(part.message())) {
            reason += (c == '\n' || c == '\r') ? ' ' : c;
        }
        const std::string prefix = "Skipped";
        if (reason.compare(0, prefix.size(), prefix) == 0) {
            reason.erase(0, prefix.size());
        }
        const size_t first = reason.find_first_not_of(' ');
        reason = first == std::string::npos ? std::string() : reason.substr(first);
        return reason.empty() ? "no reason given" : reason;
    }
    return "no reason given";
}

std::string Plural(int count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The file for the verdict as this system reaches it: under Wine a Unix path is drive Z:.
std::string VerdictFile()
{
    const char* value = std::getenv("QVR_TEST_VERDICT");
    std::string path = value != nullptr ? value : "";
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return path;
}

// GoogleTest's filter patterns: '*' any text, '?' one character.
bool PatternMatches(const char* pattern, const char* name)
{
    if (*pattern == '\0') {
        return *name == '\0';
    }
    if (*pattern == '*') {
        return PatternMatches(pattern + 1, name) || (*name != '\0' && PatternMatches(pattern, name + 1));
    }
    return *name != '\0' && (*pattern == '?' || *pattern == *name) && PatternMatches(pattern + 1, name + 1);
}

// The positive patterns of the filter (before a '-') that select no test that runs: a suite
// renamed away from one pattern of "A*:B*:C*" leaves the others selecting, and must still show.
std::string PatternsSelectingNothing(const testing::UnitTest& unit, const std::string& filter)
{
    const std::string positive = filter.substr(0, filter.find('-'));
    std::string unmatched;
    size_t at = 0;
    while (at <= positive.size()) {
        size_t end = positive.find(':', at);
        end = end == std::string::npos ? positive.size() : end;
        const std::string pattern = positive.substr(at, end - at);
        at = end + 1;
        if (pattern.empty()) {
            continue;
        }
        bool selects = false;
        for (int s = 0; s < unit.total_test_suite_count() && !selects; ++s) {
            const testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count() && !selects; ++t) {
                const testing::TestInfo& test = *suite.GetTestInfo(t);
                const std::string name = std::string(suite.name()) + "." + test.name();
                selects = test.should_run() && PatternMatches(pattern.c_str(), name.c_str());
            }
        }
        if (!selects) {
            unmatched += (unmatched.empty() ? "" : ", ") + pattern;
        }
    }
    return unmatched;
}

// The DISABLED_ tests that the filter would otherwise select, by name.
std::string DisabledTests(const testing::UnitTest& unit)
{
    if (unit.reportable_disabled_test_count() == 0) {
        return std::string();
    }
    const std::string prefix = "DISABLED_";
    std::string names;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            const bool isDisabled = std::string(suite.name()).rfind(prefix, 0) == 0 ||
                                    std::string(test.name()).rfind(prefix, 0) == 0;
            if (isDisabled && !test.should_run() && test.is_reportable()) {
                names += std::string(names.empty() ? "" : ", ") + suite.name() + "." + test.name();
            }
        }
    }
    return names.empty() ? std::string("unnamed") : names;
}

}  // namespace

std::string TestProgramVerdictLine(int gtestResult)
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const std::string filter = GTEST_FLAG_GET(filter);
    if (unit.test_to_run_count() == 0) {
        return "FAILED: no test selected" + (filter == "*" ? std::string() : " by --gtest_filter=" + filter);
    }
    const std::string unmatched = PatternsSelectingNothing(unit, filter);
    std::string skips;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.should_run() && test.result()->Skipped()) {
                skips += std::string(skips.empty() ? ": " : "; ") + suite.name() + "." + test.name() + " (" +
                         SkipReason(*test.result()) + ")";
            }
        }
    }
    const int skipped = unit.skipped_test_count();
    std::string line = Plural(unit.test_to_run_count(), "test", "tests") + " ran, " +
                       std::to_string(unit.failed_test_count()) + " failed, " + std::to_string(skipped) +
                       " skipped" + skips;
    // A DISABLED_ test the filter selects is a test that no longer runs: it fails the run as a
    // skip does, since ctest sees only the program, not the test inside it.
    const std::string disabled = DisabledTests(unit);
    if (!disabled.empty()) {
        line += ", " + std::to_string(unit.reportable_disabled_test_count()) + " disabled: " + disabled;
    }
    if (!unmatched.empty()) {
        line = "filter pattern selects no test: " + unmatched + "; " + line;
    }
    if (skipped > 0 || !disabled.empty() || !unmatched.empty() || unit.failed_test_count() > 0 || gtestResult != 0) {
        line = "FAILED: " + line;
    }
    return line;
}

int FinishTestProgram(int gtestResult)
{
    if (GTEST_FLAG_GET(list_tests)) {
        return gtestResult;
    }
    const std::string line = TestProgramVerdictLine(gtestResult);
    std::cout << "[ verdict  ] " << line << std::endl;
    const std::string file = VerdictFile();
    if (!file.empty()) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << line << "\n";
        // Then every test that ran, one a line, for the test command's inventory of the stage.
        const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& test = *suite.GetTestInfo(t);
                if (test.should_run()) {
                    out << "ran " << suite.name() << "." << test.name() << "\n";
                }
            }
        }
        if (!out) {
            std::cout << "[ verdict  ] cannot write " << file << std::endl;
            return 1;
        }
    }
    if (gtestResult != 0) {
        return gtestResult;
    }
    return line.rfind("FAILED", 0) == 0 ? 1 : 0;
}
