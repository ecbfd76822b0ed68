// The Windows volume services and the removal of update files against real folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "fakes/RecordingLog.h"

#include "platform/DiagnosticsLog.h"
#include "platform/win32/VolumeServicesWin32.h"
#include "procedures/Cleanup.h"
#include "procedures/TransferSupport.h"

namespace {

using namespace std::string_literals;

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string ReadBytes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<missing>";
    }
    std::string bytes(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes a tree made by a test, read-only files included.
void RemoveTree(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") {
                    RemoveTree(path + L"\\" + name);
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

// A fresh folder in the user's temporary folder for each test.
class VolumeWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        m_folder = std::wstring(temp) + L"qvr-volume-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(++s_serial);
        RemoveTree(m_folder);
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
    }
    void TearDown() override { RemoveTree(m_folder); }
    std::wstring In(const std::wstring& name) const { return m_folder + L"\\" + name; }

    VolumeServicesWin32 m_volume;
    std::wstring m_folder;
    static inline int s_serial = 0;
};

wchar_t AbsentDriveLetter()
{
    DWORD mask = GetLogicalDrives();
    for (int i = 25; i >= 3; --i) {
        if ((mask & (1u << i)) == 0) {
            return static_cast<wchar_t>(L'A' + i);
        }
    }
    return 0;
}

TEST_F(VolumeWin32, FreeSpaceOfADriveNamedWithoutBackslash)
{
    uint64_t free = 0;
    ASSERT_TRUE(m_volume.QueryTotalFreeBytes(L"C:", free));
    EXPECT_GT(free, 0u);

    wchar_t absent = AbsentDriveLetter();
    ASSERT_NE(absent, 0);
    uint64_t untouched = 12345;
    EXPECT_FALSE(m_volume.QueryTotalFreeBytes(std::wstring(1, absent) + L":", untouched));
    EXPECT_EQ(untouched, 12345u);
}

TEST_F(VolumeWin32, AttributesOfFileFolderAndMissingObject)
{
    ASSERT_TRUE(WriteBytes(In(L"a.bin"), std::string(70000, 'x')));
    ASSERT_TRUE(WriteBytes(In(L"empty.bin"), ""));
    ASSERT_TRUE(CreateDirectoryW(In(L"sub").c_str(), nullptr));
    struct Row {
        const wchar_t* name;
        bool exists;
        bool isDirectory;
        uint64_t size;
        uint32_t error;  // of the failed read: file or path not found
    };
    const Row rows[] = {
        {L"a.bin", true, false, 70000, 0},
        {L"empty.bin", true, false, 0, 0},
        {L"sub", true, true, 0, 0},
        {L"missing.bin", false, false, 0, kErrorFileNotFound},
        {L"missing\\deeper.bin", false, false, 0, kErrorPathNotFound},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
        FileAttributeData data;
        EXPECT_EQ(m_volume.ReadAttributesOrError(In(row.name), data), row.error);
        ASSERT_EQ(m_volume.ReadAttributes(In(row.name), data), row.exists);
        if (row.exists) {
            EXPECT_EQ(data.isDirectory, row.isDirectory);
            if (!row.isDirectory) {
                EXPECT_EQ(data.size, row.size);
            }
        }
    }
}

TEST_F(VolumeWin32, CopyOverAnExistingFileOnlyWhenAllowed)
{
    ASSERT_TRUE(WriteBytes(In(L"source.bin"), "new contents"));
    ASSERT_TRUE(WriteBytes(In(L"target.bin"), "old contents, longer than the new"));

    EXPECT_FALSE(m_volume.CopyFileTo(In(L"source.bin"), In(L"target.bin"), true));
    EXPECT_EQ(ReadBytes(In(L"target.bin")), "old contents, longer than the new");

    EXPECT_TRUE(m_volume.CopyFileTo(In(L"source.bin"), In(L"target.bin"), false));
    EXPECT_EQ(ReadBytes(In(L"target.bin")), "new contents");

    EXPECT_TRUE(m_volume.CopyFileTo(In(L"source.bin"), In(L"fresh.bin"), true));
    EXPECT_EQ(ReadBytes(In(L"fresh.bin")), "new contents");

    EXPECT_FALSE(m_volume.CopyFileTo(In(L"missing.bin"), In(L"other.bin"), false));
    EXPECT_FALSE(Exists(In(L"other.bin")));
    EXPECT_FALSE(m_volume.CopyFileTo(In(L"source.bin"), In(L"nofolder\\x.bin"), false));
}

// The copy is read back unbuffered: longer than one read and no multiple of a sector, so the
// last read meets the end of the file part way through a sector.
TEST_F(VolumeWin32, ReadBackFindsARealCopyEqualAndEachDifference)
{
    std::string bytes(300 * 1024 + 7, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 31 + (i >> 8));
    }
    ASSERT_TRUE(WriteBytes(In(L"source.bin"), bytes));
    const VolumeCopyResult copied = CopyOntoVolume(m_volume, NoDiagnosticsLog(), In(L"source.bin"), In(L"copy.bin"));
    EXPECT_TRUE(copied.Succeeded());
    EXPECT_EQ(copied.verification.check, CopyCheck::Matches);
    FileAttributeData kept;
    ASSERT_TRUE(m_volume.ReadAttributes(In(L"copy.bin"), kept));
    EXPECT_EQ(kept.size, bytes.size());

    std::string changed = bytes;
    changed[256 * 1024 + 3] = static_cast<char>(changed[256 * 1024 + 3] ^ 1);
    struct Row {
        const char* name;
        const std::string* source;  // nullptr: no source file
        const std::string* copy;    // nullptr: no copy
        CopyCheck check;
        uint32_t windowsError;
        uint64_t firstDifference;
    };
    const std::string shorter = bytes.substr(0, bytes.size() - 1);
    const std::string longer = bytes + "x";
    const std::string empty;
    const Row rows[] = {
        {"one byte changed in the second read", &bytes, &changed, CopyCheck::Differs, 0, 256 * 1024 + 3},
        {"one byte short", &bytes, &shorter, CopyCheck::Differs, 0, bytes.size() - 1},
        {"one byte more", &bytes, &longer, CopyCheck::Differs, 0, bytes.size()},
        {"empty copy", &bytes, &empty, CopyCheck::Differs, 0, 0},
        {"both empty", &empty, &empty, CopyCheck::Matches, 0, 0},
        {"no copy", &bytes, nullptr, CopyCheck::Unreadable, ERROR_FILE_NOT_FOUND, 0},
        {"no source", nullptr, &bytes, CopyCheck::Unreadable, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileW(In(L"a").c_str());
        DeleteFileW(In(L"b").c_str());
        if (row.source != nullptr) {
            ASSERT_TRUE(WriteBytes(In(L"a"), *row.source));
        }
        if (row.copy != nullptr) {
            ASSERT_TRUE(WriteBytes(In(L"b"), *row.copy));
        }
        const CopyVerification result = m_volume.VerifyCopy(In(L"a"), In(L"b"));
        EXPECT_EQ(result.check, row.check);
        EXPECT_EQ(result.windowsError, row.windowsError);
        EXPECT_EQ(result.firstDifference, row.firstDifference);
    }
}

// The unit's volume is a removable drive; the test prefix has one as E:.
TEST_F(VolumeWin32, ReadBackOfACopyOntoARemovableDrive)
{
    if (GetDriveTypeW(L"E:\\") != DRIVE_REMOVABLE) {
        GTEST_SKIP() << "no removable drive E:";
    }
    const std::string bytes(213700, 'f');
    ASSERT_TRUE(WriteBytes(In(L"firmware.bin"), bytes));
    const std::wstring destination = L"E:\\qvr-read-back-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    const VolumeCopyResult copied = CopyOntoVolume(m_volume, NoDiagnosticsLog(), In(L"firmware.bin"), destination);
    EXPECT_TRUE(copied.Succeeded());
    FileAttributeData kept;
    EXPECT_TRUE(m_volume.ReadAttributes(destination, kept));
    EXPECT_EQ(kept.size, bytes.size());
    RemoveTree(destination);
}

TEST_F(VolumeWin32, MakeDirectoryOnlyWhereNothingIsAndTheParentIs)
{
    EXPECT_TRUE(m_volume.MakeDirectory(In(L"482TN_UP")));
    FileAttributeData data;
    ASSERT_TRUE(m_volume.ReadAttributes(In(L"482TN_UP"), data));
    EXPECT_TRUE(data.isDirectory);
    EXPECT_FALSE(m_volume.MakeDirectory(In(L"482TN_UP")));
    EXPECT_FALSE(m_volume.MakeDirectory(In(L"missing\\482TN_UP")));
    ASSERT_TRUE(WriteBytes(In(L"taken"), "file"));
    EXPECT_FALSE(m_volume.MakeDirectory(In(L"taken")));
}

// The staged copy's last step: a file or a whole folder takes its name, and nothing of that
// name is ever replaced.
TEST_F(VolumeWin32, RenameGivesANameAndReplacesNothing)
{
    ASSERT_TRUE(WriteBytes(In(L"QVR482TN.STG"), "firmware"));
    EXPECT_TRUE(m_volume.RenameObject(In(L"QVR482TN.STG"), In(L"QVR482TN.XFW")));
    EXPECT_FALSE(Exists(In(L"QVR482TN.STG")));
    EXPECT_EQ(ReadBytes(In(L"QVR482TN.XFW")), "firmware");

    ASSERT_TRUE(CreateDirectoryW(In(L"482TN_UP.STG").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(In(L"482TN_UP.STG\\A.DAT"), "a"));
    EXPECT_TRUE(m_volume.RenameObject(In(L"482TN_UP.STG"), In(L"482TN_UP")));
    EXPECT_FALSE(Exists(In(L"482TN_UP.STG")));
    EXPECT_EQ(ReadBytes(In(L"482TN_UP\\A.DAT")), "a");

    // A file, or a folder, under the new name stays as it is, and the rename fails.
    ASSERT_TRUE(WriteBytes(In(L"QVR482TN.STG"), "new"));
    EXPECT_FALSE(m_volume.RenameObject(In(L"QVR482TN.STG"), In(L"QVR482TN.XFW")));
    EXPECT_EQ(m_volume.LastErrorCode(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadBytes(In(L"QVR482TN.XFW")), "firmware");
    EXPECT_EQ(ReadBytes(In(L"QVR482TN.STG")), "new");
    ASSERT_TRUE(CreateDirectoryW(In(L"482TN_UP.STG").c_str(), nullptr));
    EXPECT_FALSE(m_volume.RenameObject(In(L"482TN_UP.STG"), In(L"482TN_UP")));
    EXPECT_EQ(m_volume.LastErrorCode(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadBytes(In(L"482TN_UP\\A.DAT")), "a");

    // Nothing to rename.
    EXPECT_FALSE(m_volume.RenameObject(In(L"missing.STG"), In(L"missing")));
    EXPECT_EQ(m_volume.LastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(VolumeWin32, RemoveFileTakesFilesOnly)
{
    ASSERT_TRUE(WriteBytes(In(L"a.bin"), "a"));
    ASSERT_TRUE(CreateDirectoryW(In(L"sub").c_str(), nullptr));
    EXPECT_TRUE(m_volume.RemoveFile(In(L"a.bin")));
    EXPECT_FALSE(Exists(In(L"a.bin")));
    EXPECT_FALSE(m_volume.RemoveFile(In(L"a.bin")));
    EXPECT_FALSE(m_volume.RemoveFile(In(L"sub")));
    EXPECT_TRUE(Exists(In(L"sub")));
}

TEST_F(VolumeWin32, ShellDeleteOfFileAndFolderTree)
{
    ASSERT_TRUE(WriteBytes(In(L"QVR482TN.XFW"), "firmware"));
    ASSERT_TRUE(WriteBytes(In(L"keep.bin"), "keep"));
    ASSERT_TRUE(CreateDirectoryW(In(L"482TN_UP").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(In(L"482TN_UP\\deeper").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(In(L"482TN_UP\\A.DAT"), "a"));
    ASSERT_TRUE(WriteBytes(In(L"482TN_UP\\deeper\\B.DAT"), "b"));

    // The caller's list carries its own double NUL; one without it is completed.
    EXPECT_EQ(m_volume.ShellDelete(nullptr, In(L"QVR482TN.XFW") + L"\0\0"s), 0);
    EXPECT_FALSE(Exists(In(L"QVR482TN.XFW")));
    EXPECT_EQ(m_volume.ShellDelete(nullptr, In(L"482TN_UP")), 0);
    EXPECT_FALSE(Exists(In(L"482TN_UP")));
    EXPECT_TRUE(Exists(In(L"keep.bin")));
}

TEST_F(VolumeWin32, ShellDeleteOfMissingObjectAndReadOnlyFile)
{
    int missing = m_volume.ShellDelete(nullptr, In(L"missing.bin") + L"\0\0"s);
    std::cout << "shell delete of a missing file: " << missing << "\n";
    RecordProperty("missingResult", missing);
    EXPECT_NE(missing, 0);

    ASSERT_TRUE(WriteBytes(In(L"readonly.bin"), "r"));
    ASSERT_TRUE(SetFileAttributesW(In(L"readonly.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    int readOnly = m_volume.ShellDelete(nullptr, In(L"readonly.bin") + L"\0\0"s);
    bool gone = !Exists(In(L"readonly.bin"));
    std::cout << "shell delete of a read-only file: " << readOnly << (gone ? ", removed" : ", kept") << "\n";
    RecordProperty("readOnlyResult", readOnly);
    // A nonzero result must mean the file is still there, and 0 that it is gone.
    EXPECT_EQ(readOnly == 0, gone);
}

// The removal operations work on the root of a drive; C: is the test prefix's own drive.
// Objects of these names that the test did not make are left alone.
class VolumeWin32Cleanup : public testing::Test {
protected:
    void SetUp() override
    {
        if (Exists(L"C:\\QVR482TN.XFW") || Exists(L"C:\\482TN_UP") || Exists(L"C:\\QVR482TN.STG") ||
            Exists(L"C:\\482TN_UP.STG") || Exists(L"C:\\482TN_UP.OLD")) {
            GTEST_SKIP() << "C: already holds update files that this test did not make";
        }
    }
    void TearDown() override
    {
        if (m_made) {
            RemoveTree(L"C:\\QVR482TN.XFW");
            RemoveTree(L"C:\\482TN_UP");
            RemoveTree(L"C:\\QVR482TN.STG");
            RemoveTree(L"C:\\482TN_UP.STG");
            RemoveTree(L"C:\\482TN_UP.OLD");
        }
    }
    bool m_made = false;
};

TEST_F(VolumeWin32Cleanup, RemovesFirmwareFileAndDataFolderTreeFromTheDriveRoot)
{
    VolumeServicesWin32 volume;
    EXPECT_EQ(DeleteFirmwareFile(volume, nullptr, L'C'), 0) << "no file: 0 without the shell";
    EXPECT_EQ(DeleteDataFolder(volume, nullptr, L'C'), 0) << "no folder: 0 without the shell";

    m_made = true;
    ASSERT_TRUE(WriteBytes(L"C:\\QVR482TN.XFW", "firmware"));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\482TN_UP", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\482TN_UP\\deeper", nullptr));
    ASSERT_TRUE(WriteBytes(L"C:\\482TN_UP\\A.DAT", "a"));
    ASSERT_TRUE(WriteBytes(L"C:\\482TN_UP\\deeper\\B.DAT", "b"));
    // What a run cut off before its renames leaves.
    ASSERT_TRUE(WriteBytes(L"C:\\QVR482TN.STG", "cut"));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\482TN_UP.STG", nullptr));
    ASSERT_TRUE(WriteBytes(L"C:\\482TN_UP.STG\\A.DAT", "cut"));

    // A message-only window as the owner: it needs no display.
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    RecordingLog log;
    EXPECT_EQ(DeleteFirmwareFile(volume, owner, L'C', log), 0);
    EXPECT_FALSE(Exists(L"C:\\QVR482TN.XFW"));
    EXPECT_FALSE(Exists(L"C:\\QVR482TN.STG"));
    EXPECT_TRUE(Exists(L"C:\\482TN_UP\\A.DAT"));
    EXPECT_TRUE(Exists(L"C:\\482TN_UP.STG\\A.DAT"));
    EXPECT_EQ(DeleteDataFolder(volume, owner, L'C', log), 0);
    EXPECT_FALSE(Exists(L"C:\\482TN_UP"));
    EXPECT_FALSE(Exists(L"C:\\482TN_UP.STG"));
    EXPECT_FALSE(Exists(L"C:\\482TN_UP.OLD")) << "removed under the name it was moved to";
    DestroyWindow(owner);
    EXPECT_EQ(log.LinesOf(L"staging removed"),
              (std::vector<std::wstring>{L"staging removed path=\"C:\\\\QVR482TN.STG\"",
                                         L"staging removed path=\"C:\\\\482TN_UP.STG\""}));

    EXPECT_EQ(DeleteFirmwareFile(volume, nullptr, L'C'), 0) << "already gone";
    EXPECT_EQ(DeleteDataFolder(volume, nullptr, L'C'), 0) << "already gone";
}

// A drive letter that has gone (the unit dropped off the bus) answers "not found" for every path
// on it; its root does too, so the removal cannot count as done.
TEST(VolumeWin32CleanupDriveGone, DriveWithoutVolumeIsNoRemoval)
{
    const wchar_t absent = AbsentDriveLetter();
    ASSERT_NE(absent, 0) << "every letter from D: to Z: is taken";
    VolumeServicesWin32 volume;
    const int firmware = DeleteFirmwareFile(volume, nullptr, absent);
    const int folder = DeleteDataFolder(volume, nullptr, absent);
    std::cout << "cleanup on a drive that is not there: " << firmware << ", " << folder << "\n";
    EXPECT_NE(firmware, 0);
    EXPECT_NE(folder, 0);
}

TEST_F(VolumeWin32, TruncateCutsAFileThatOthersHoldOpen)
{
    ASSERT_TRUE(WriteBytes(In(L"damaged.bin"), "damaged bytes"));
    // A reader that lets others write, but not delete: the removal fails, the truncation not.
    HANDLE reader = CreateFileW(In(L"damaged.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(m_volume.RemoveFile(In(L"damaged.bin")));
    EXPECT_TRUE(m_volume.TruncateFile(In(L"damaged.bin")));
    CloseHandle(reader);
    EXPECT_EQ(ReadBytes(In(L"damaged.bin")), "");

    EXPECT_FALSE(m_volume.TruncateFile(In(L"missing.bin")));
    EXPECT_EQ(m_volume.LastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) << "nothing is made";
    EXPECT_FALSE(Exists(In(L"missing.bin")));
}

// The flush before and after a rename: it opens an existing file for writing, held open by a
// reader that lets others write, changes none of its bytes, and makes nothing.
TEST_F(VolumeWin32, FlushWritesAnExistingFileThroughAndMakesNothing)
{
    ASSERT_TRUE(WriteBytes(In(L"QVR482TN.STG"), "firmware"));
    HANDLE reader = CreateFileW(In(L"QVR482TN.STG").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(m_volume.FlushToDevice(In(L"QVR482TN.STG")));
    CloseHandle(reader);
    EXPECT_EQ(ReadBytes(In(L"QVR482TN.STG")), "firmware");

    struct Row {
        const wchar_t* name;
        DWORD error;
    };
    for (const Row& row : {Row{L"missing.bin", ERROR_FILE_NOT_FOUND}, Row{L"nofolder\\a.bin", ERROR_PATH_NOT_FOUND}}) {
        SCOPED_TRACE(row.error == ERROR_FILE_NOT_FOUND ? "a missing file" : "a file in a missing folder");
        EXPECT_FALSE(m_volume.FlushToDevice(In(row.name)));
        EXPECT_EQ(m_volume.LastErrorCode(), static_cast<uint32_t>(row.error));
        EXPECT_FALSE(Exists(In(row.name))) << "nothing is made";
    }
}

// A read-back that cannot get its buffers is a copy that could not be verified: no exception,
// and the copy does not stay usable, whichever allocation fails.
TEST_F(VolumeWin32, ReadBackWithoutMemoryIsUnreadable)
{
    const std::wstring source = In(L"source.bin");
    const std::wstring copy = In(L"copy.bin");
    ASSERT_TRUE(WriteBytes(source, "firmware"));
    ASSERT_TRUE(WriteBytes(copy, "firmware"));
    bool failed = true;
    for (int k = 1; failed; ++k) {
        ASSERT_LT(k, 100);
        SCOPED_TRACE(k);
        CopyVerification result;
        {
            const FailingAllocation failing(k);
            result = m_volume.VerifyCopy(source, copy);
            failed = failing.Happened();
        }
        if (failed) {
            EXPECT_EQ(result.check, CopyCheck::Unreadable);
            EXPECT_EQ(result.windowsError, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
        } else {
            EXPECT_EQ(result.check, CopyCheck::Matches);
        }
    }
}

TEST_F(VolumeWin32, UnverifiedCopyIsRemovedOrElseTruncated)
{
    const std::wstring source = In(L"source.bin");
    const std::wstring destination = In(L"QVR482TN.XFW");
    ASSERT_TRUE(WriteBytes(source, "firmware"));
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held open without delete sharing" : "free");
        ASSERT_TRUE(WriteBytes(In(L"QVR482TN.XFW"), "old"));
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (held) {
            holder = CreateFileW(In(L"QVR482TN.XFW").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        RecordingLog log;
        VolumeCopyResult result;
        {
            // The copy itself takes nothing from the heap; the read-back's first buffer fails.
            const FailingAllocation failing(1);
            result = CopyOntoVolume(m_volume, log, source, destination);
        }
        if (holder != INVALID_HANDLE_VALUE) {
            CloseHandle(holder);
        }
        EXPECT_EQ(result.stage, VolumeCopyStage::VerifyFailed);
        EXPECT_EQ(result.verification.check, CopyCheck::Unreadable);
        EXPECT_EQ(result.verification.windowsError, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
        const std::vector<std::wstring> lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(L"verify failed ", 0), 0u);
        if (held) {
            EXPECT_EQ(ReadBytes(In(L"QVR482TN.XFW")), "");
            EXPECT_EQ(log.LinesOf(L"damaged copy truncated").size(), 1u);
            EXPECT_EQ(log.LinesOf(L"delete failed").size(), 1u);
        } else {
            EXPECT_FALSE(Exists(In(L"QVR482TN.XFW")));
            EXPECT_EQ(lines.size(), 1u);
        }
        DeleteFileW(In(L"QVR482TN.XFW").c_str());
    }
}

}  // namespace
