// The product's catalogue against the agreed wording (tests/wording/MessageWording.h): every
// text exactly, code unit for code unit, and nothing in the catalogue that has no wording but
// the terms of use.
#include "res/MessageCatalogue.h"
#include "wording/MessageWording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <vector>
#include <string>

namespace {

// Where two texts part, with the code units on both sides: Japanese is unreadable in a
// failure message, a position and two numbers are not.
std::string FirstDifference(const std::wstring& actual, const std::wstring& expected)
{
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    auto unit = [](const std::wstring& text, std::size_t i) {
        if (i >= text.size()) {
            return std::string("end");
        }
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(text[i]));
        return std::string(buffer);
    };
    return "first difference at code unit " + std::to_string(at) + ": catalogue " + unit(actual, at) +
           ", wording " + unit(expected, at) + " (lengths " + std::to_string(actual.size()) + " and " +
           std::to_string(expected.size()) + ")";
}

}  // namespace

TEST(MessageWording, EveryCatalogueTextIsTheAgreedWording)
{
    std::vector<MessageWording> entries(std::begin(kMessageWording), std::end(kMessageWording));
    entries.insert(entries.end(), std::begin(kAccessibleNameWording), std::end(kAccessibleNameWording));
    for (const MessageWording& entry : entries) {
        const wchar_t* text = CatalogueMessage(entry.id);
        if (text == nullptr) {
            ADD_FAILURE() << "message " << entry.id << " is missing from the catalogue";
            continue;
        }
        const std::wstring actual = text;
        const std::wstring expected = entry.text;
        EXPECT_TRUE(actual == expected) << "message " << entry.id << ": " << FirstDifference(actual, expected);
    }
}

TEST(MessageWording, CatalogueHoldsOnlyWordedMessagesAndTheTerms)
{
    bool terms = false;
    for (const CatalogueEntry& entry : CatalogueEntries()) {
        if (entry.id == kTermsOfUseId) {
            terms = true;
            continue;
        }
        EXPECT_TRUE(IsKnownMessage(entry.id)) << "message " << entry.id << " has no agreed wording";
    }
    EXPECT_TRUE(terms) << "the terms of use are missing from the catalogue";
}
