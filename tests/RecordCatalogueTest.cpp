// How record texts are read as numbers, independent of the locale, and which index holds what.
#include "package/RecordCatalogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

namespace {

TEST(RecordCatalogueTest, DecimalIntegers)
{
    const std::pair<const wchar_t*, int> cases[] = {
        {L"3", 3},
        {L"23", 23},
        {L"  \t\n+7", 7},
        {L"-12", -12},
        {L"0", 0},
        {L"", 0},
        {L"abc", 0},
        {L"12abc", 12},
        {L"1.9", 1},
        {L"- 5", 0},
        {L"+", 0},
        {L"\x3000" L"5", 0},  // ideographic space is not C-locale white space
        {L"\xff13", 0},        // full-width digit
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"99999999999999999999999", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-99999999999999999999999", INT_MIN},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseDecimalInteger(text), expected) << std::wstring(text).size();
    }
}

TEST(RecordCatalogueTest, PackageVersionNumbers)
{
    const std::pair<const wchar_t*, int> cases[] = {
        {L"1.05", 105},
        {L"1.15", 115},  // 1.15 * 100 is 114.99999999999999 in binary: rounds to 115
        {L"2.01", 201},
        {L"1.1", 110},
        {L"2", 200},
        {L" 1.05 beta", 105},
        {L"+1.00", 100},
        {L"-1.05", -105},
        {L"1.005", 100},  // the double nearest 1.005 lies below it
        {L"0.125", 13},   // exactly 12.5 hundredths: half away from zero, not to even
        {L"-0.125", -13},
        {L".5", 50},
        {L"5.", 500},
        {L"1e1", 1000},
        {L"1e", 100},
        {L"1.05e-1", 11},
        {L"", 0},
        {L"v1.05", 0},
        {L".", 0},
        {L"-", 0},
        {L"1,05", 100},  // a comma is never a decimal point here
        {L"inf", 0},
        {L"nan", 0},
        {L"0x10", 0},
        {L"1e400", INT_MAX},
        {L"-1e400", INT_MIN},
        {L"1e-400", 0},
        {L"21474836.48", INT_MAX},
        {L"-21474836.48", INT_MIN},
    };
    for (const auto& [text, expected] : cases) {
        std::wstring w(text);
        EXPECT_EQ(PackageVersionNumber(w), expected) << std::string(w.begin(), w.end());
    }
}

TEST(RecordCatalogueTest, NumbersIgnoreTheLocale)
{
    // A locale with a decimal comma must not change how "1.05" reads.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    }
    EXPECT_EQ(PackageVersionNumber(L"1.05"), 105);
    EXPECT_EQ(PackageVersionNumber(L"1,05"), 100);
    EXPECT_EQ(ParseDecimalInteger(L" 42"), 42);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) {
        GTEST_SKIP() << "no other locale installed";
    }
}

TEST(RecordCatalogueTest, FileRecordIndices)
{
    EXPECT_EQ(FileNameRecordIndex(0), 3);
    EXPECT_EQ(FileContentsRecordIndex(0), 4);
    EXPECT_EQ(FileNameRecordIndex(1), 5);
    EXPECT_EQ(FileContentsRecordIndex(22), 48);  // the last record of a 23-file package
}

}  // namespace
