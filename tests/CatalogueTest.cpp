// The message catalogue as the wizard reads it: every number it asks for is there, the
// placeholders the pages fill in are where the pages expect them, and line breaks are the
// two-character ones the edit controls need.
#include "res/MessageCatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A missing message reads as empty text, because building a wstring from a null pointer is
// undefined.
std::wstring Message(unsigned id)
{
    const wchar_t* text = CatalogueMessage(id);
    return text ? std::wstring(text) : std::wstring();
}

std::size_t CountOf(const std::wstring& text, const std::wstring& part)
{
    std::size_t count = 0;
    // Moves on by one character, not by the length of `part`, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    // What follows the last break is a line as well: n breaks give n + 1 lines, and an empty text
    // gives one empty line.
    lines.push_back(text.substr(start));
    return lines;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again. `from` must not be empty: it would match at every position and the loop
    // would never end.
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

TEST(Catalogue, HasEveryMessageTheProgramShows)
{
    const unsigned shown[] = {101, 102, 104, 105, 112, 114, 115, 116, 118, 119, 120, 121, 122, 123, 124,
                              125, 126, 127, 128, 129, 130, 132, 133, 134, 148, 149, 150, 151};
    for (unsigned id : shown) {
        const wchar_t* text = CatalogueMessage(id);
        // Must be an ASSERT: the next check reads the first character through this pointer.
        ASSERT_NE(text, nullptr) << "message " << id;
        EXPECT_NE(text[0], L'\0') << "message " << id;
    }
}

TEST(Catalogue, NumbersOutsideTheCatalogueGiveNothing)
{
    // The last number is 65637, whose low 16 bits are 101: a lookup that cut the id to 16 bits
    // would wrongly find message 101. The others try 0, the gaps between messages and a number far
    // above them.
    for (unsigned id : {0u, 100u, 103u, 117u, 131u, 135u, 153u, 0xFFFFu, 0x10000u + 101u}) {
        EXPECT_EQ(CatalogueMessage(id), nullptr) << "message " << id;
    }
}

TEST(Catalogue, LookupFindsEveryEntryByItsNumber)
{
    // Starting from 0 also rules out an entry with id 0, so a value still 0 after the loop proves
    // that no entry was visited.
    unsigned previous = 0;
    for (const CatalogueEntry& entry : CatalogueEntries()) {
        EXPECT_GT(entry.id, previous) << "entries must be unique and ascending for the lookup";
        previous = entry.id;
        // Compares the pointers, not the characters: the lookup must return this very entry's
        // text, so an equal text under another id would not pass.
        EXPECT_EQ(CatalogueMessage(entry.id), entry.text) << "message " << entry.id;
    }
    EXPECT_NE(previous, 0u) << "the catalogue is empty";
}

TEST(Catalogue, LineBreaksAreCarriageReturnLineFeedPairs)
{
    for (const CatalogueEntry& entry : CatalogueEntries()) {
        const std::wstring text = entry.text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Each half of a pair looks for its partner, so "\r\r\n" fails at its first CR and
            // "\n\r" fails at both characters. The index tests come first because a break may
            // stand at either end of the text.
            if (text[i] == L'\r') {
                EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == L'\n') << "lone CR in message " << entry.id;
            } else if (text[i] == L'\n') {
                EXPECT_TRUE(i > 0 && text[i - 1] == L'\r') << "lone LF in message " << entry.id;
            }
        }
        // An escape the generator did not understand would show up as a backslash.
        EXPECT_EQ(text.find(L'\\'), std::wstring::npos) << "message " << entry.id;
        EXPECT_EQ(text.find(L'\t'), std::wstring::npos) << "message " << entry.id;
    }
}

TEST(Catalogue, DrivePlaceholderAppearsOnceBeforeTheWordDrive)
{
    struct Case {
        unsigned id;
        const wchar_t* following;
    };
    // Each following text begins with the placeholder itself. One placeholder in the message and
    // one match of the longer text together show that the only placeholder stands directly before
    // the word.
    const Case cases[] = {
        {120, L"%DRIVE% ドライブ "},
        {124, L"%DRIVE% ドライブ"},
        {125, L"%DRIVE% ドライブ"},
        {126, L"%DRIVE% ドライブ"},
    };
    for (const Case& c : cases) {
        const std::wstring text = Message(c.id);
        EXPECT_EQ(CountOf(text, L"%DRIVE%"), 1u) << "message " << c.id;
        EXPECT_EQ(CountOf(text, c.following), 1u) << "message " << c.id;
        const std::wstring filled = ReplaceAll(text, L"%DRIVE%", L"E");
        // Looks for a bare percent sign, so a misspelled placeholder, which the count above would
        // miss, is caught here.
        EXPECT_EQ(filled.find(L'%'), std::wstring::npos) << "message " << c.id;
        EXPECT_NE(filled.find(L"E ドライブ"), std::wstring::npos) << "message " << c.id;
    }
}

TEST(Catalogue, IntroductionKeepsItsLineBreaksWhenFilled)
{
    std::wstring text = Message(102);
    // These placeholders have no closing percent sign, unlike %DRIVE%. They are counted before the
    // filling, which leaves nothing to count.
    ASSERT_EQ(CountOf(text, L"%VER"), 1u);
    ASSERT_EQ(CountOf(text, L"%DATA1"), 1u);
    ASSERT_EQ(CountOf(text, L"%DATA2"), 1u);
    text = ReplaceAll(text, L"%VER", L"2.05");
    text = ReplaceAll(text, L"%DATA1", L"JISデータ規格の追加");
    text = ReplaceAll(text, L"%DATA2", L"ファームウェアの更新");
    const std::vector<std::wstring> lines = SplitLines(text);
    // Five breaks make six lines. The check must stop the test on failure, since the lines below
    // are read by index up to 5.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], L"QVR-482TN のバージョンアップを行います。");
    EXPECT_EQ(lines[1], L"");
    // The value filled in has no blanks of its own, so both blanks in the match must come from the
    // catalogue text.
    EXPECT_NE(lines[2].find(L"Ver 2.05 が"), std::wstring::npos) << "blanks around the version stay";
    EXPECT_EQ(lines[3], L"");
    EXPECT_EQ(lines[4], L"JISデータ規格の追加");
    EXPECT_EQ(lines[5], L"ファームウェアの更新");
}

TEST(Catalogue, ErrorCodeMessageMixesFullAndHalfWidthAsShown)
{
    const std::wstring text = Message(112);
    EXPECT_NE(text.find(L"（コード"), std::wstring::npos) << "full-width parenthesis before the word";
    EXPECT_NE(text.find(L"コード %d）"), std::wstring::npos) << "half-width blank before the number";
    EXPECT_EQ(CountOf(text, L"%d"), 1u);
    // Holds for the whole message: neither a half-width opening parenthesis nor a full-width blank
    // may occur anywhere in it.
    EXPECT_EQ(text.find(L'('), std::wstring::npos);
    EXPECT_EQ(text.find(L"\u3000"), std::wstring::npos);
}

TEST(Catalogue, TermsOfUseHaveTheirArticlesInOrder)
{
    const std::wstring text = Message(127);
    const std::vector<std::wstring> lines = SplitLines(text);
    EXPECT_EQ(lines.size(), 64u);
    EXPECT_NE(lines.front().find(L"QVR-482TN"), std::wstring::npos) << "the title names the unit";
    std::size_t at = 0;
    for (int article = 1; article <= 10; ++article) {
        const std::wstring heading = L"第" + std::to_wstring(article) + L"条（";
        // Each search starts behind the heading found before, so an article that stands too early
        // is not found. The opening parenthesis in the pattern keeps a plain mention such as 第3条
        // in the running text from passing for a heading.
        const std::size_t found = text.find(heading, at);
        ASSERT_NE(found, std::wstring::npos) << "article " << article;
        at = found + heading.size();
    }
    // Searched without the parenthesis and from the start of the text, so even a mere reference to
    // an eleventh article fails.
    EXPECT_EQ(text.find(L"第11条"), std::wstring::npos);
    // `at` now lies behind the tenth heading, so the supplementary provisions must follow the last
    // article.
    EXPECT_NE(text.find(L"附則", at), std::wstring::npos);
    EXPECT_NE(lines.back().find(L"同意する"), std::wstring::npos) << "the closing line names the agree button";
    // The string table holds at most 4097 UTF-16 units per text.
    EXPECT_LE(text.size(), 4097u);
}
