// The test volume answers alike whether its drives are host folders or memory: the same calls
// in the same order give the same answers, error codes, files, bytes, free space and journal.
// The unit's own reading of its volume (VolumeUnitStorage) lists and cuts back a memory drive
// as HostUnitStorage does a host folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/EmulatedUnit.h"
#include "fakes/FakeVolume.h"
#include "fakes/VolumeUnitStorage.h"

namespace {

namespace fs = std::filesystem;
using Backing = FakeVolume::Backing;

const char* NameOf(Backing backing)
{
    return backing == Backing::Memory ? "memory" : "host folders";
}

// A real local folder with one file, as the package reader's temporary files are.
class LocalFolder {
public:
    LocalFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qvr-backing-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a local folder");
        }
        m_folder = pattern;
        std::ofstream(m_folder / "firmware.bin", std::ios::binary) << "firmware image bytes";
    }
    ~LocalFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;
    std::wstring File() const { return (m_folder / "firmware.bin").wstring(); }

private:
    fs::path m_folder;
};

std::string Did(FakeVolume& volume, bool succeeded)
{
    return succeeded ? "ok" : "failed " + std::to_string(volume.LastErrorCode());
}

// The answers in their order: the clauses of a braced list are evaluated one after the other.
std::string Join(std::initializer_list<std::string> answers)
{
    std::string text;
    for (const std::string& answer : answers) {
        text += (text.empty() ? "" : ", ") + answer;
    }
    return text;
}

std::string Attributes(FakeVolume& volume, const std::wstring& path)
{
    FileAttributeData data;
    if (!volume.ReadAttributes(path, data)) {
        return "failed " + std::to_string(volume.LastErrorCode());
    }
    return data.isDirectory ? "folder" : "file " + std::to_string(data.size);
}

std::string Verify(FakeVolume& volume, const std::wstring& source, const std::wstring& copy)
{
    const CopyVerification result = volume.VerifyCopy(source, copy);
    switch (result.check) {
    case CopyCheck::Matches:
        return "matches";
    case CopyCheck::Differs:
        return "differs at " + std::to_string(result.firstDifference);
    case CopyCheck::Unreadable:
        break;
    }
    return "unreadable " + std::to_string(result.windowsError);
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// What drive E holds after a step: each name, a file's bytes, and the free space.
std::string DriveE(FakeVolume& volume)
{
    std::ostringstream out;
    for (const std::wstring& inside : volume.Listing(L'E')) {
        const std::wstring path = L"E:\\" + inside;
        out << Narrow(inside);
        if (volume.IsFolder(path)) {
            out << "\\";
        } else {
            out << "=\"" << volume.Contents(path) << "\"";
        }
        out << " ";
    }
    uint64_t free = 0;
    out << "free " << (volume.QueryTotalFreeBytes(L"E:\\", free) ? std::to_string(free) : "unknown");
    return out.str();
}

struct Step {
    const char* name;
    std::function<std::string(FakeVolume&, const std::wstring& local)> call;
    std::string answer;
};

// Drive E starts with the folder DATA (MAP.DAT, "map!") and OLD.BIN ("0123456789"), 1000
// bytes free. Each step's answer is what the host-folder backing gives.
const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = {
        {"a copy from a local file onto the drive",
         [](FakeVolume& v, const std::wstring& local) { return Did(v, v.CopyFileTo(local, L"E:\\FW.STG", false)); },
         "ok"},
        {"its read-back",
         [](FakeVolume& v, const std::wstring& local) { return Verify(v, local, L"E:\\FW.STG"); }, "matches"},
        {"a read-back of a copy that differs",
         [](FakeVolume& v, const std::wstring& local) { return Verify(v, local, L"E:\\OLD.BIN"); }, "differs at 0"},
        {"a read-back of a missing copy",
         [](FakeVolume& v, const std::wstring& local) { return Verify(v, local, L"E:\\GONE.BIN"); }, "unreadable 2"},
        {"a read-back of a folder",
         [](FakeVolume& v, const std::wstring& local) { return Verify(v, local, L"E:\\DATA"); }, "unreadable 30"},
        {"a copy that may not replace an existing file",
         [](FakeVolume& v, const std::wstring& local) { return Did(v, v.CopyFileTo(local, L"E:\\OLD.BIN", true)); },
         "failed 2"},
        {"a copy from the drive to another place on it",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.CopyFileTo(L"E:\\OLD.BIN", L"E:\\DATA\\OLD.CPY", true)); },
         "ok"},
        {"a copy over an existing file",
         [](FakeVolume& v, const std::wstring& local) { return Did(v, v.CopyFileTo(local, L"E:\\DATA\\OLD.CPY", false)); },
         "ok"},
        {"a copy of a file onto its own name",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.CopyFileTo(L"E:\\OLD.BIN", L"E:\\OLD.BIN", false)); },
         "failed 2"},
        {"a copy into a folder that is not there",
         [](FakeVolume& v, const std::wstring& local) { return Did(v, v.CopyFileTo(local, L"E:\\NONE\\X.BIN", false)); },
         "failed 2"},
        {"a copy onto a folder",
         [](FakeVolume& v, const std::wstring& local) { return Did(v, v.CopyFileTo(local, L"E:\\DATA", false)); },
         "failed 2"},
        {"a copy cut off part way",
         [](FakeVolume& v, const std::wstring& local) {
             v.FailVolumeCopyAt(v.VolumeCopyCount() + 1);
             const bool copied = v.CopyFileTo(local, L"E:\\CUT.STG", false);
             v.FailVolumeCopyAt(0);
             return Did(v, copied);
         },
         "failed 112"},
        {"a copy corrupted on its way",
         [](FakeVolume& v, const std::wstring& local) {
             v.CorruptVolumeCopyAt(v.VolumeCopyCount() + 1);
             const bool copied = v.CopyFileTo(local, L"E:\\BAD.STG", false);
             v.CorruptVolumeCopyAt(0);
             return Join({Did(v, copied), Verify(v, local, L"E:\\BAD.STG")});
         },
         "ok, differs at 10"},
        {"a rename of a file",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RenameObject(L"E:\\FW.STG", L"E:\\FW.XFW")); }, "ok"},
        {"a rename of a folder with what it holds",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RenameObject(L"E:\\DATA", L"E:\\DATA.NEW")); }, "ok"},
        {"a rename onto a name that is taken",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RenameObject(L"E:\\FW.XFW", L"E:\\OLD.BIN")); },
         "failed 183"},
        {"a rename of a folder into itself",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RenameObject(L"E:\\DATA.NEW", L"E:\\DATA.NEW\\IN")); },
         "failed 5"},
        {"a rename of what is not there",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RenameObject(L"E:\\GONE", L"E:\\X")); }, "failed 2"},
        {"a rename into a folder that is not there",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RenameObject(L"E:\\OLD.BIN", L"E:\\NONE\\X")); },
         "failed 3"},
        {"a rename that is refused",
         [](FakeVolume& v, const std::wstring&) {
             v.FailRenamesContaining(L"OLD", FakeVolume::kErrorSharingViolation, 1);
             return Join({Did(v, v.RenameObject(L"E:\\OLD.BIN", L"E:\\OLD.TMP")),
                          Did(v, v.RenameObject(L"E:\\OLD.BIN", L"E:\\OLD.TMP"))});
         },
         "failed 32, ok"},
        {"a truncation",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.TruncateFile(L"E:\\OLD.TMP")); }, "ok"},
        {"a truncation of a folder",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.TruncateFile(L"E:\\DATA.NEW")); }, "failed 2"},
        {"a removal, which gives the file's bytes back",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RemoveFile(L"E:\\FW.XFW")); }, "ok"},
        {"a removal of a folder",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.RemoveFile(L"E:\\DATA.NEW")); }, "failed 2"},
        {"a removal that is refused",
         [](FakeVolume& v, const std::wstring&) {
             v.FailFileRemovalsContaining(L"CUT");
             const bool removed = v.RemoveFile(L"E:\\CUT.STG");
             v.FailFileRemovalsContaining(std::wstring());
             return Did(v, removed);
         },
         "failed 5"},
        {"a new folder",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.MakeDirectory(L"E:\\NEW")); }, "ok"},
        {"a folder whose name is taken",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.MakeDirectory(L"E:\\NEW")); }, "failed 5"},
        {"a folder whose parent is not there",
         [](FakeVolume& v, const std::wstring&) { return Did(v, v.MakeDirectory(L"E:\\NONE\\IN")); }, "failed 5"},
        {"flushes of a file, a folder and a missing name",
         [](FakeVolume& v, const std::wstring&) {
             return Join({Did(v, v.FlushToDevice(L"E:\\DATA.NEW\\MAP.DAT")), Did(v, v.FlushToDevice(L"E:\\DATA.NEW")),
                          Did(v, v.FlushToDevice(L"E:\\GONE"))});
         },
         "ok, failed 5, failed 2"},
        {"attributes of a file, a folder, a missing name and a missing folder",
         [](FakeVolume& v, const std::wstring&) {
             return Join({Attributes(v, L"E:\\DATA.NEW\\MAP.DAT"), Attributes(v, L"E:\\DATA.NEW\\"),
                          Attributes(v, L"E:\\GONE"), Attributes(v, L"E:\\GONE\\X"), Attributes(v, L"E:\\OLD.TMP\\X")});
         },
         "file 4, folder, failed 2, failed 3, failed 3"},
        {"names in another case",
         [](FakeVolume& v, const std::wstring&) {
             return Join({Attributes(v, L"e:\\DATA.NEW\\MAP.DAT"), Attributes(v, L"E:\\data.new\\map.dat"),
                          v.Exists(L"E:\\Data.New") ? "there" : "not there"});
         },
         "file 4, failed 3, not there"},
        {"paths with \"..\", \".\", a colon or an empty part",
         [](FakeVolume& v, const std::wstring& local) {
             return Join({Attributes(v, L"E:\\NEW\\..\\OLD.TMP"), Attributes(v, L"E:\\.\\OLD.TMP"),
                          Did(v, v.CopyFileTo(local, L"E:\\NEW\\..\\X.BIN", false)), Did(v, v.MakeDirectory(L"E:\\A:B")),
                          Did(v, v.RenameObject(L"E:\\OLD.TMP", L"E:\\NEW\\\\X")),
                          Did(v, v.RemoveFile(L"E:\\NEW\\..\\OLD.TMP")),
                          std::to_string(v.ShellDelete(nullptr, std::wstring(L"E:\\NEW\\..\\DATA.NEW") + L'\0'))});
         },
         "failed 3, failed 3, failed 2, failed 5, failed 3, failed 2, 2"},
        {"a shell delete of a folder, which gives its files' bytes back",
         [](FakeVolume& v, const std::wstring&) {
             return std::to_string(v.ShellDelete(nullptr, std::wstring(L"E:\\DATA.NEW") + L'\0'));
         },
         "0"},
        {"a shell delete of what is not there",
         [](FakeVolume& v, const std::wstring&) {
             return std::to_string(v.ShellDelete(nullptr, std::wstring(L"E:\\DATA.NEW") + L'\0'));
         },
         "2"},
        {"a file put past the services, and one erased",
         [](FakeVolume& v, const std::wstring&) {
             v.PutFolder(L"E:\\PUT\\DEEP");
             v.PutFile(L"E:\\PUT\\DEEP\\A.TXT", "put");
             v.PutFile(L"E:\\PUT\\B.TXT", "erased");
             return Join({v.Erase(L"E:\\PUT\\B.TXT") ? "erased" : "kept", v.Erase(L"E:\\PUT\\B.TXT") ? "erased" : "kept"});
         },
         "erased, kept"},
    };
    return steps;
}

struct StepsRun {
    std::vector<std::string> answers;
    std::vector<std::string> drives;  // DriveE after each step
    std::vector<std::wstring> calls;
    uint64_t generation = 0;
};

StepsRun RunSteps(Backing backing)
{
    const LocalFolder local;
    FakeVolume volume(backing);
    volume.AddDrive(L'E', 1000);
    volume.PutFolder(L"E:\\DATA");
    volume.PutFile(L"E:\\DATA\\MAP.DAT", "map!");
    volume.PutFile(L"E:\\OLD.BIN", "0123456789");
    StepsRun run;
    for (const Step& step : Steps()) {
        run.answers.push_back(step.call(volume, local.File()));
        run.drives.push_back(DriveE(volume));
    }
    run.calls = volume.Calls();
    run.generation = volume.Generation();
    return run;
}

TEST(FakeVolumeBacking, TheSameCallsGiveTheSameAnswersFilesAndFreeSpace)
{
    const StepsRun host = RunSteps(Backing::HostFolders);
    const StepsRun memory = RunSteps(Backing::Memory);
    const std::vector<Step>& steps = Steps();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(host.answers[i], steps[i].answer) << NameOf(Backing::HostFolders);
        EXPECT_EQ(memory.answers[i], steps[i].answer) << NameOf(Backing::Memory);
        EXPECT_EQ(memory.drives[i], host.drives[i]);
    }
    // What the drive holds at the end, and what the removals gave back: 1000 free at the
    // start, FW.XFW's 20 bytes and the folder's 4 + 20 back.
    EXPECT_EQ(host.drives.back(),
              "BAD.STG=\"firmware i}age bytes\" CUT.STG=\"firmware i\" NEW\\ OLD.TMP=\"\" PUT\\ PUT\\DEEP\\ "
              "PUT\\DEEP\\A.TXT=\"put\" free 1044");
    EXPECT_EQ(memory.calls, host.calls);
    EXPECT_EQ(memory.generation, host.generation);
}

// Files and folders under "U:" on either backing.
void PutTree(FakeVolume& volume)
{
    volume.PutFile(L"U:\\QVR482TN.XFW", "firmware");
    volume.PutFolder(L"U:\\482TN_UP\\MAPS");
    volume.PutFile(L"U:\\482TN_UP\\MAP.DAT", "map");
    volume.PutFile(L"U:\\482TN_UP\\MAPS\\EMPTY.DAT", "");
    volume.PutFolder(L"U:\\EMPTY");
}

std::string Describe(const std::vector<WriteBackModel::Object>& objects)
{
    std::string text;
    for (const WriteBackModel::Object& object : objects) {
        text += Narrow(object.path) + (object.folder ? "\\" : "=\"" + object.bytes + "\"") + " ";
    }
    return text;
}

// What the unit reads of its volume through a storage: the answers of each call, in one text.
std::string ReadThrough(IUnitStorage& storage)
{
    std::ostringstream out;
    std::string bytes;
    out << "file " << storage.ReadWholeFile(L"U:\\QVR482TN.XFW", bytes) << " \"" << bytes << "\"";
    bytes = "unchanged";
    out << ", folder " << storage.ReadWholeFile(L"U:\\482TN_UP", bytes) << ", missing "
        << storage.ReadWholeFile(L"U:\\GONE.XFW", bytes) << " \"" << bytes << "\"";
    std::vector<std::wstring> names;
    out << ", files of the data folder " << storage.ListFiles(L"U:\\482TN_UP", names);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        out << " " << Narrow(name);
    }
    out << ", of a file " << storage.ListFiles(L"U:\\QVR482TN.XFW", names);
    out << ", of a missing folder " << storage.ListFiles(L"U:\\GONE", names);
    std::vector<WriteBackModel::Object> objects;
    out << ", tree of a missing folder " << storage.ListTree(L"U:\\GONE", objects);
    out << ", cut back of a missing folder " << storage.ReplaceTree(L"U:\\GONE", objects);
    return out.str();
}

struct StorageRun {
    std::string reads;
    std::string before;    // the tree as listed first
    bool replaced = false;
    std::string after;     // the tree as listed after the cut back
    std::vector<std::wstring> listing;
    uint64_t free = 0;
    size_t calls = 0;
};

// The volume's tree listed, cut back to `kept`, and listed again, through `storage`.
StorageRun CutBack(FakeVolume& volume, IUnitStorage& storage, const std::vector<WriteBackModel::Object>& kept)
{
    StorageRun run;
    PutTree(volume);
    run.reads = ReadThrough(storage);
    std::vector<WriteBackModel::Object> objects;
    if (storage.ListTree(L"U:", objects)) {
        run.before = Describe(objects);
    }
    run.replaced = storage.ReplaceTree(L"U:", kept);
    objects.clear();
    if (storage.ListTree(L"U:\\", objects)) {
        run.after = Describe(objects);
    }
    for (const std::wstring& inside : volume.Listing(L'U')) {
        const std::wstring path = L"U:\\" + inside;
        const std::string bytes = volume.IsFolder(path) ? "\\" : "=" + volume.Contents(path);
        run.listing.push_back(inside + std::wstring(bytes.begin(), bytes.end()));
    }
    volume.QueryTotalFreeBytes(L"U:\\", run.free);
    run.calls = volume.Calls().size();
    return run;
}

TEST(VolumeUnitStorage, ListsAndCutsBackEitherBackingAsTheHostStorageDoesAFolder)
{
    std::vector<WriteBackModel::Object> kept(4);
    kept[0].path = L"482TN_UP";
    kept[0].folder = true;
    kept[1].path = L"482TN_UP\\MAP.DAT";
    kept[1].bytes = "ma";
    kept[2].path = L"NEW";
    kept[2].folder = true;
    kept[3].path = L"QVR482TN.XFW";
    kept[3].bytes = "firm";

    FakeVolume hostVolume(Backing::HostFolders);
    hostVolume.AddDrive(L'U', 500);
    HostUnitStorage hostStorage{[&hostVolume](const std::wstring& path) { return hostVolume.HostPath(path); }};
    const StorageRun host = CutBack(hostVolume, hostStorage, kept);
    EXPECT_EQ(host.reads, "file 1 \"firmware\", folder 0, missing 0 \"unchanged\", files of the data folder 1 MAP.DAT, "
                          "of a file 0, of a missing folder 0, tree of a missing folder 0, cut back of a missing folder 0");
    EXPECT_EQ(host.before, "482TN_UP\\ 482TN_UP\\MAP.DAT=\"map\" 482TN_UP\\MAPS\\ 482TN_UP\\MAPS\\EMPTY.DAT=\"\" "
                           "EMPTY\\ QVR482TN.XFW=\"firmware\" ");
    EXPECT_TRUE(host.replaced);
    EXPECT_EQ(host.after, Describe(kept));
    EXPECT_EQ(host.free, 500u);
    EXPECT_EQ(host.calls, 0u);

    for (const Backing backing : {Backing::HostFolders, Backing::Memory}) {
        SCOPED_TRACE(NameOf(backing));
        FakeVolume volume(backing);
        volume.AddDrive(L'U', 500);
        VolumeUnitStorage storage(volume);
        const StorageRun run = CutBack(volume, storage, kept);
        EXPECT_EQ(run.reads, host.reads);
        EXPECT_EQ(run.before, host.before);
        EXPECT_EQ(run.replaced, host.replaced);
        EXPECT_EQ(run.after, host.after);
        EXPECT_EQ(run.listing, host.listing);
        // Past the services: nothing journalled, no free space given back.
        EXPECT_EQ(run.free, 500u);
        EXPECT_EQ(run.calls, 0u);
    }
}

}  // namespace
