#include "walk/WalkTable.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "wording/PageWording.h"

namespace {

constexpr NextRule On = NextRule::Enabled;
constexpr NextRule Off = NextRule::Disabled;
constexpr NextRule Agree = NextRule::AgreeChecked;
constexpr NextRule Free = NextRule::Free;
constexpr NextRule OffUntilRemoval = NextRule::OffUntilRemoval;
constexpr Box Msg = Box::Message;
constexpr Box Up = Box::Upper;
constexpr bool Settled = false;
constexpr bool Passing = true;

// The pages each step settles on: step, message, box, Next, why.
const std::vector<AllowedPage> kSettledPages = {
    // 0: introduction; a package error shows the error page and leaves only Exit.
    {0, 102, Msg, On, Settled, "introduction"},
    {0, 112, Msg, Off, Settled, "package error on the introduction (notification 10)"},
    // The introduction's error, or the refused signature's, handled after the owner went on.
    {1, 112, Msg, Off, Settled, "package error or refused signature handled at the terms"},
    {2, 112, Msg, Free, Settled, "package error or refused signature handled at the connect page"},
    {4, 112, Msg, Free, Settled, "package error or refused signature handled at the firmware offer"},
    // 1: terms; Next waits for the agree button.
    {1, 127, Msg, Agree, Settled, "terms of use"},
    // 2: connect; Next follows the unit's presence. Notifications 9 and 12 lead back here.
    {2, 114, Up, Free, Settled, "connect the unit"},
    {2, 116, Msg, Free, Settled, "not connected (notification 9)"},
    {2, 128, Msg, Free, Settled, "another model (notification 12, from any worker)"},
    // 3: the connection check runs.
    {3, 115, Msg, Free, Settled, "connection check running (notification 0)"},
    {3, 132, Msg, Off, Settled, "same or older version (notification 13)"},
    {3, 112, Msg, Off, Settled, "package error (notification 10)"},
    // 4: firmware offered.
    {4, 118, Msg, Free, Settled, "firmware offered (notification 4)"},
    {4, 116, Msg, Free, Settled, "the firmware transfer did not find the unit (notification 11)",
     After::FirmwareNotFound},
    // 5: the firmware transfer runs; it disables Next before its start notification.
    {5, 119, Msg, Off, Settled, "firmware transfer started (notification 5)"},
    {5, 132, Msg, Off, Settled, "same or older version (notification 13)"},
    {5, 125, Msg, Off, Settled, "not enough free space (notification 15)"},
    {5, 126, Msg, Off, Settled, "file access failed (notification 16)"},
    {5, 130, Msg, Off, Settled, "old files cannot be deleted (notification 20)"},
    {5, 112, Msg, Off, Settled, "package error (notifications 10, 17)"},
    // 6: eject refused after the firmware: close the drive's window and press Next.
    {6, 120, Msg, On, Settled, "close the drive's window"},
    // 7: firmware written and ejected: re-plug.
    {7, 121, Up, Free, Settled, "re-plug after the firmware"},
    // 8: ready for the data (notification 22), or the data transfer did not find the unit (11).
    {8, 149, Msg, Free, Settled, "ready for the data (notification 22)"},
    {8, 116, Msg, Free, Settled, "not connected (notification 11)", After::DataNotFound},
    // 9: the data transfer runs; it disables Next before its start notification.
    {9, 151, Msg, Off, Settled, "data transfer started (notification 23)"},
    {9, 132, Msg, Off, Settled, "same or older version (notification 13)"},
    {9, 125, Msg, Off, Settled, "not enough free space (notification 15)"},
    {9, 126, Msg, Off, Settled, "file access failed (notification 16)"},
    {9, 130, Msg, Off, Settled,
     "a damaged copy neither removed nor emptied stays on the unit (notification 20 alone); an old folder "
     "that cannot be deleted is followed by 16"},
    {9, 112, Msg, Off, Settled, "package error (notifications 10, 17)"},
    // 10: eject refused after the data.
    {10, 120, Msg, On, Settled, "close the drive's window"},
    // 11: data written and ejected: re-plug; then the completion check's results.
    {11, 150, Up, Free, Settled, "re-plug after the data"},
    {11, 122, Msg, Free, Settled, "update completed (notification 7)"},
    {11, 123, Msg, Free, Settled, "not updated correctly (notification 8)"},
    {11, 148, Msg, Free, Settled, "completed, files left (notification 21)"},
    {11, 112, Msg, OffUntilRemoval, Settled, "package error (notifications 10, 19)"},
    // 12: the drive cannot be accessed (notification 14).
    {12, 124, Msg, Off, Settled, "drive not accessible (notification 14)"},
};

// Pages in passing. Next moves the step at once (2 to 3, 4 to 5, 8 to 9) and a worker moves it
// before it posts what shows the new page (3 to 4, 5 to 6 or 7, 9 to 10 or 11). Until the
// window has handled those messages, a page of an earlier step of the same run of steps may
// still stand: these are the pages of steps 2 to 5 on the way to 7, and of 8 and 9 on the way
// to 11. (Next at 6 and 10 composes the page of 7 and 11 at once.)
struct PassingRun {
    int fromStep;
    int toStep;
    std::vector<unsigned> pages;
    Box box;
    const char* why;
};
const PassingRun kPassingRuns[] = {
    {3, 7, {114}, Up, "connect page until the check's notification 0"},
    {3, 7, {116, 128}, Msg, "page of step 2 until the check's notification 0"},
    {4, 7, {115}, Msg, "check page until notification 4"},
    {5, 7, {118, 116}, Msg, "page of step 4 until notification 5"},
    {6, 7, {119}, Msg, "transfer page until the page of the step the transfer set"},
    {9, 11, {149, 116}, Msg, "page of step 8 until notification 23"},
    {10, 11, {151}, Msg, "transfer page until the page of the step the transfer set"},
};

const std::vector<AllowedPage> kAllowedPages = [] {
    std::vector<AllowedPage> rows = kSettledPages;
    for (const PassingRun& run : kPassingRuns) {
        for (int step = run.fromStep; step <= run.toStep; ++step) {
            for (unsigned page : run.pages) {
                rows.push_back({step, page, run.box, Free, Passing, run.why});
            }
        }
    }
    return rows;
}();

// The messages a page can show, for recognising the text on the window.
const unsigned kPageMessages[] = {102, 112, 114, 115, 116, 118, 119, 120, 121, 122, 123, 124,
                                  125, 126, 127, 128, 130, 132, 148, 149, 150, 151};

// Does `text` read as `pattern`, where each placeholder of the catalogue stands for any text?
// A page's wording cut at its placeholders: the fixed pieces between them.
std::vector<std::wstring> PiecesOf(const std::wstring& pattern)
{
    static const std::wstring kPlaceholders[] = {L"%DRIVE%", L"%DATA1", L"%DATA2", L"%VER", L"%d"};
    std::vector<std::wstring> pieces(1);
    for (size_t i = 0; i < pattern.size();) {
        bool placeholder = false;
        for (const std::wstring& name : kPlaceholders) {
            if (pattern.compare(i, name.size(), name) == 0) {
                pieces.emplace_back();
                i += name.size();
                placeholder = true;
                break;
            }
        }
        if (!placeholder) {
            pieces.back() += pattern[i++];
        }
    }
    return pieces;
}

// Whether `text` is the wording cut into `pieces`, each placeholder filled with anything.
bool MatchesPieces(const std::vector<std::wstring>& pieces, const std::wstring& text)
{
    if (pieces.size() == 1) {
        return text == pieces.front();
    }
    if (text.compare(0, pieces.front().size(), pieces.front()) != 0) {
        return false;
    }
    size_t at = pieces.front().size();
    for (size_t k = 1; k + 1 < pieces.size(); ++k) {
        const size_t found = text.find(pieces[k], at);
        if (found == std::wstring::npos) {
            return false;
        }
        at = found + pieces[k].size();
    }
    const std::wstring& last = pieces.back();
    return text.size() >= at + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

}  // namespace

const std::vector<AllowedPage>& AllowedPages()
{
    return kAllowedPages;
}

const AllowedPage* FindAllowedPage(int step, unsigned message, Box box)
{
    for (const AllowedPage& row : kAllowedPages) {
        if (row.step == step && row.message == message && row.box == box) {
            return &row;
        }
    }
    return nullptr;
}

const AllowedPage* FindPassingPage(int step, unsigned message, Box box)
{
    for (const AllowedPage& row : kAllowedPages) {
        if (row.step == step && row.message == message && row.box == box && row.inPassing) {
            return &row;
        }
    }
    return nullptr;
}

bool PresenceCheckOnArrival(int step)
{
    return step == 2 || step == 4 || step == 8;
}

bool PresenceCheckOnRemoval(int step)
{
    return step == 2 || step == 4 || step == 7 || step == 8 || step == 11;
}

bool OtherProductBoxAllowed(int step, bool removal)
{
    // At 7 and 11 an arrival moves the wizard on; only a removal looks for the unit there.
    return removal ? PresenceCheckOnRemoval(step) : PresenceCheckOnArrival(step);
}

namespace {
unsigned MatchPageMessage(const std::wstring& text);
}  // namespace

unsigned PageMessageOf(const std::wstring& text)
{
    // The pages show few distinct texts: each is matched once. A page stands over many
    // events, so the last text is tried before the table.
    thread_local std::wstring lastText;
    thread_local unsigned lastMessage = 0;
    thread_local bool lastKnown = false;
    if (lastKnown && text == lastText) {
        return lastMessage;
    }
    lastMessage = MatchPageMessage(text);
    lastText = text;
    lastKnown = true;
    return lastMessage;
}

namespace {

unsigned MatchPageMessage(const std::wstring& text)
{
    static std::mutex lock;
    static std::unordered_map<std::wstring, unsigned> known;
    std::lock_guard<std::mutex> guard(lock);
    const auto found = known.find(text);
    if (found != known.end()) {
        return found->second;
    }
    static const std::vector<std::pair<unsigned, std::vector<std::wstring>>> patterns = [] {
        std::vector<std::pair<unsigned, std::vector<std::wstring>>> all;
        for (unsigned id : kPageMessages) {
            const std::wstring wording = PageWording(id);
            if (!wording.empty()) {
                all.emplace_back(id, PiecesOf(wording));
            }
        }
        return all;
    }();
    unsigned& message = known[text];
    for (const auto& [id, pieces] : patterns) {
        if (MatchesPieces(pieces, text)) {
            message = id;
            break;
        }
    }
    return message;
}

}  // namespace
