// What the removable volume's write-back model keeps at a pull, rule by rule: each row is a
// few calls under one policy, a pull that keeps some of the pending changes, and the volume the
// unit then reads ("name=bytes", a folder "name\", a torn file "name~").
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "demo/WriteBackModel.h"

namespace {

std::string Show(const std::vector<WriteBackModel::Object>& objects)
{
    std::string text;
    for (const WriteBackModel::Object& object : objects) {
        text += (text.empty() ? "" : " ") + std::string(object.path.begin(), object.path.end());
        text += object.folder ? "\\" : object.torn ? "~" : "=" + object.bytes;
    }
    return text;
}

// Each call as the emulated unit makes it: noted, then the call's end.
struct Calls {
    WriteBackModel& model;
    void Write(const wchar_t* path, const char* bytes) { model.Written(path, bytes), model.CallEnded(); }
    void Folder(const wchar_t* path) { model.FolderMade(path), model.CallEnded(); }
    void Remove(const wchar_t* path) { model.Removed(path), model.CallEnded(); }
    void Rename(const wchar_t* from, const wchar_t* to) { model.Renamed(from, to), model.CallEnded(); }
    void Flush(const wchar_t* path) { model.Flushed(path), model.CallEnded(); }
};

struct Row {
    const char* name;
    RemovalPolicy policy;
    const char* before;  // what the device holds at the start: "" or a file "OLD.XFW=old"
    std::function<void(Calls&)> calls;
    std::vector<bool> kept;  // of the changes pending at the pull
    const char* after;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

constexpr auto kQuick = RemovalPolicy::QuickRemoval;
constexpr auto kCached = RemovalPolicy::BetterPerformance;

const Row kRows[] = {
    // Quick removal: each call is on the device when it returns.
    {"QuickKeepsEveryEndedCall", kQuick, "", [](Calls& c) { c.Write(L"A.STG", "abc"), c.Rename(L"A.STG", L"A.XFW"); }, {},
     "A.XFW=abc"},
    // Better performance: nothing without a flush or an eject; each part of a file on its own.
    {"CachedLosesAnUnflushedCopy", kCached, "", [](Calls& c) { c.Write(L"A.STG", "abc"); }, {}, ""},
    {"CachedEntryWithoutItsChainIsTorn", kCached, "", [](Calls& c) { c.Write(L"A.STG", "abc"); }, {true, false, true},
     "A.STG~"},
    {"CachedEntryWithoutItsDataIsTorn", kCached, "", [](Calls& c) { c.Write(L"A.STG", "abc"); }, {true, true, false},
     "A.STG~"},
    {"CachedEveryPartKeptIsWhole", kCached, "", [](Calls& c) { c.Write(L"A.STG", "abc"); }, {true, true, true},
     "A.STG=abc"},
    {"CachedEmptyFileNeedsOnlyItsEntry", kCached, "", [](Calls& c) { c.Write(L"A.STG", ""); }, {true, false, false},
     "A.STG="},
    // A flush puts the file on the device: its data, chain and entry, and its folders' entries.
    {"FlushedCopySurvives", kCached, "", [](Calls& c) { c.Write(L"A.STG", "abc"), c.Flush(L"A.STG"); }, {}, "A.STG=abc"},
    {"FlushInAFolderKeepsTheFolder", kCached, "",
     [](Calls& c) { c.Folder(L"D.STG"), c.Write(L"D.STG\\F", "x"), c.Flush(L"D.STG\\F"); }, {}, "D.STG\\ D.STG\\F=x"},
    {"UnflushedRenameMayBeLost", kCached, "",
     [](Calls& c) { c.Write(L"A.STG", "abc"), c.Flush(L"A.STG"), c.Rename(L"A.STG", L"A.XFW"); }, {false}, "A.STG=abc"},
    {"FlushOfTheNewNameKeepsTheRename", kCached, "",
     [](Calls& c) {
         c.Write(L"A.STG", "abc"), c.Flush(L"A.STG"), c.Rename(L"A.STG", L"A.XFW"), c.Flush(L"A.XFW");
     },
     {}, "A.XFW=abc"},
    {"RenameOfAnUnflushedCopyCanNameATornFile", kCached, "",
     [](Calls& c) { c.Write(L"A.STG", "abc"), c.Rename(L"A.STG", L"A.XFW"); }, {false, false, false, true}, "A.XFW~"},
    {"FolderRenameFlushedThroughAFileInIt", kCached, "",
     [](Calls& c) {
         c.Folder(L"D.STG"), c.Write(L"D.STG\\F", "x"), c.Flush(L"D.STG\\F"), c.Rename(L"D.STG", L"D"), c.Flush(L"D\\F");
     },
     {}, "D\\ D\\F=x"},
    // A later change to a name needs the earlier ones: the rename onto a removed name keeps the
    // removal with it.
    {"RenameOntoARemovedNameKeepsTheRemoval", kCached, "A.XFW=old",
     [](Calls& c) { c.Remove(L"A.XFW"), c.Write(L"A.STG", "new"), c.Flush(L"A.STG"), c.Rename(L"A.STG", L"A.XFW"); },
     {false, true}, "A.XFW=new"},
    {"UnflushedRemovalMayBeLostWhole", kCached, "A.XFW=old", [](Calls& c) { c.Remove(L"A.XFW"); }, {false},
     "A.XFW=old"},
    {"RemovedFolderGoesFileByFile", kCached, "D\\F=1",
     [](Calls& c) { c.Remove(L"D"); }, {true, false}, "D\\"},
    // An eject puts everything on the device.
    {"EjectKeepsEverything", kCached, "",
     [](Calls& c) { c.Write(L"A.STG", "abc"), c.Rename(L"A.STG", L"A.XFW"), c.model.Ejected(); }, {}, "A.XFW=abc"},
};

class WriteBackModelRules : public testing::TestWithParam<Row> {};

TEST_P(WriteBackModelRules, APullKeepsWhatTheRulesSay)
{
    const Row& row = GetParam();
    WriteBackModel model(row.policy);
    std::vector<WriteBackModel::Object> before;
    const std::string start = row.before;
    if (!start.empty()) {
        WriteBackModel::Object object;
        const size_t equals = start.find('=');
        object.path = std::wstring(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(equals));
        object.bytes = start.substr(equals + 1);
        before.push_back(object);
    }
    model.Reset(before);
    Calls calls{model};
    row.calls(calls);
    std::vector<WriteBackModel::Object> kept = model.AfterPull(row.kept);
    EXPECT_EQ(Show(kept), row.after);
    // From then on the PC reads what the device kept, a torn file's clusters included.
    for (WriteBackModel::Object& object : kept) {
        object.torn = false;
    }
    model.Pulled(row.kept);
    EXPECT_TRUE(model.Pending().empty());
    EXPECT_EQ(Show(model.OnDevice()), Show(kept));
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteBackModelRules, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
