// The shared copy onto the unit's volume: what it reports for each way a copy can end, and that
// only a copy that reads back whole stays on the volume.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "fakes/FakeVolume.h"
#include "fakes/RecordingLog.h"
#include "procedures/TransferSupport.h"

namespace {

constexpr uint32_t kErrorIoDevice = 1117;

struct CopyCase {
    const char* name;
    std::string source;  // the source's bytes; "<none>": no source file
    void (*arrange)(FakeVolume&);
    VolumeCopyStage stage;
    CopyCheck check;
    uint32_t windowsError;
    uint64_t firstDifference;
    // The lines the failure leaves in the log; "copy failed" stands for that line whatever the
    // fake's error code after it.
    std::vector<std::wstring> logged;
    // What stays under the destination's name after a failure: nullptr for nothing.
    const char* left = nullptr;
    // The removal's error that a kept damaged copy carries (the transfers post it with 20).
    uint32_t removalError = 0;
};

void Nothing(FakeVolume&) {}

const std::string kBytes = "0123456789";
const std::wstring kDeleteRefused = L"delete failed path=\"E:\\\\QVR482TN.XFW\" error=5";
const std::wstring kTruncated = L"damaged copy truncated path=\"E:\\\\QVR482TN.XFW\"";

const CopyCase kCopyCases[] = {
    {"ReadsBackEqual", kBytes, Nothing, VolumeCopyStage::Done, CopyCheck::Matches, 0, 0, {}},
    {"EmptyFileReadsBackEqual", "", Nothing, VolumeCopyStage::Done, CopyCheck::Matches, 0, 0, {}},
    {"CutOff", kBytes, [](FakeVolume& v) { v.FailVolumeCopyAt(1); }, VolumeCopyStage::CopyFailed,
     CopyCheck::Matches, 0, 0, {L"copy failed"}},
    {"NoSource", "<none>", Nothing, VolumeCopyStage::CopyFailed, CopyCheck::Matches, 0, 0, {L"copy failed"}},
    // A copy that made no file leaves nothing to remove: no damaged file is reported.
    {"NoSourceAndNoOldFile", "<none>", [](FakeVolume& v) { v.RemoveFile(L"E:\\QVR482TN.XFW"); },
     VolumeCopyStage::CopyFailed, CopyCheck::Matches, 0, 0, {L"copy failed"}},
    // The fake flips the middle byte of what it writes.
    {"OneByteFlipped", kBytes, [](FakeVolume& v) { v.CorruptVolumeCopyAt(1); }, VolumeCopyStage::VerifyFailed,
     CopyCheck::Differs, 0, 5, {L"verify failed path=\"E:\\\\QVR482TN.XFW\" offset=5"}},
    {"EmptyFileGainsAByte", "", [](FakeVolume& v) { v.CorruptVolumeCopyAt(1); }, VolumeCopyStage::VerifyFailed,
     CopyCheck::Differs, 0, 0, {L"verify failed path=\"E:\\\\QVR482TN.XFW\" offset=0"}},
    {"ReadBackFails", kBytes, [](FakeVolume& v) { v.FailReadBackWith(kErrorIoDevice); },
     VolumeCopyStage::VerifyFailed, CopyCheck::Unreadable, kErrorIoDevice, 0,
     {L"verify failed path=\"E:\\\\QVR482TN.XFW\" error=1117"}},
    // A read-back that throws (no memory for its buffers) is one that could not read: the
    // written file still goes.
    {"ReadBackThrows", kBytes, [](FakeVolume& v) { v.ThrowFromReadBack(true); }, VolumeCopyStage::VerifyFailed,
     CopyCheck::Unreadable, kErrorNotEnoughMemory, 0, {L"verify failed path=\"E:\\\\QVR482TN.XFW\" error=8"}},
    // A damaged copy that cannot be removed is cut to nothing, so the unit cannot install it.
    {"DamagedCopyNotRemovableIsTruncated", kBytes,
     [](FakeVolume& v) {
         v.CorruptVolumeCopyAt(1);
         v.FailFileRemovalsContaining(L"QVR482TN");
     },
     VolumeCopyStage::VerifyFailed, CopyCheck::Differs, 0, 5,
     {L"verify failed path=\"E:\\\\QVR482TN.XFW\" offset=5", kDeleteRefused, kTruncated}, ""},
    {"UnreadCopyNotRemovableIsTruncated", kBytes,
     [](FakeVolume& v) {
         v.ThrowFromReadBack(true);
         v.FailFileRemovalsContaining(L"QVR482TN");
     },
     VolumeCopyStage::VerifyFailed, CopyCheck::Unreadable, kErrorNotEnoughMemory, 0,
     {L"verify failed path=\"E:\\\\QVR482TN.XFW\" error=8", kDeleteRefused, kTruncated}, ""},
    {"CutOffCopyNotRemovableIsTruncated", kBytes,
     [](FakeVolume& v) {
         v.FailVolumeCopyAt(1);
         v.FailFileRemovalsContaining(L"QVR482TN");
     },
     VolumeCopyStage::CopyFailed, CopyCheck::Matches, 0, 0, {L"copy failed", kDeleteRefused, kTruncated}, ""},
    // Read back whole but not written through to the device: its directory entry and
    // allocation may still be only in the system's cache, so it goes like a failed copy.
    {"FlushFails", kBytes, [](FakeVolume& v) { v.FailFlushesContaining(L"QVR482TN", kErrorIoDevice); },
     VolumeCopyStage::FlushFailed, CopyCheck::Matches, 0, 0, {L"flush failed path=\"E:\\\\QVR482TN.XFW\" error=1117"}},
    {"UnflushedCopyNotRemovableIsTruncated", kBytes,
     [](FakeVolume& v) {
         v.FailFlushesContaining(L"QVR482TN", kErrorIoDevice);
         v.FailFileRemovalsContaining(L"QVR482TN");
     },
     VolumeCopyStage::FlushFailed, CopyCheck::Matches, 0, 0,
     {L"flush failed path=\"E:\\\\QVR482TN.XFW\" error=1117", kDeleteRefused, kTruncated}, ""},
    // Neither: the damaged file stays, and the log says so.
    {"DamagedCopyNeitherRemovedNorTruncated", kBytes,
     [](FakeVolume& v) {
         v.CorruptVolumeCopyAt(1);
         v.FailFileRemovalsContaining(L"QVR482TN");
         v.FailTruncationsContaining(L"QVR482TN");
     },
     VolumeCopyStage::VerifyFailed, CopyCheck::Differs, 0, 5,
     {L"verify failed path=\"E:\\\\QVR482TN.XFW\" offset=5", kDeleteRefused,
      L"truncate failed path=\"E:\\\\QVR482TN.XFW\" error=5"},
     "01234%6789", 5},
    // The drive went away during the read-back: the copy was made, so the path that is not
    // found is a removal that failed, not a file that was never made; the copy stays.
    {"CompletedCopyOfADriveGoneStays", kBytes,
     [](FakeVolume& v) {
         v.FailReadBackWith(kErrorPathNotFound);
         v.FailFileRemovalsContaining(L"QVR482TN", kErrorPathNotFound);
         v.FailTruncationsContaining(L"QVR482TN", kErrorPathNotFound);
     },
     VolumeCopyStage::VerifyFailed, CopyCheck::Unreadable, kErrorPathNotFound, 0,
     {L"verify failed path=\"E:\\\\QVR482TN.XFW\" error=3", L"delete failed path=\"E:\\\\QVR482TN.XFW\" error=3",
      L"truncate failed path=\"E:\\\\QVR482TN.XFW\" error=3"},
     "0123456789", kErrorPathNotFound},
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class ProcedureCopyOntoVolume : public testing::TestWithParam<CopyCase> {};

TEST_P(ProcedureCopyOntoVolume, ReportsHowTheCopyEndedAndKeepsOnlyAWholeCopy)
{
    const CopyCase& c = GetParam();
    FakeVolume volume;
    volume.AddDrive(L'C');
    volume.AddDrive(L'E');
    if (c.source != "<none>") {
        volume.PutFile(L"C:\\__idl1", c.source);
    }
    volume.PutFile(L"E:\\QVR482TN.XFW", "old firmware");
    c.arrange(volume);

    RecordingLog log;
    const VolumeCopyResult result = CopyOntoVolume(volume, log, L"C:\\__idl1", L"E:\\QVR482TN.XFW");

    EXPECT_EQ(result.stage, c.stage);
    EXPECT_EQ(result.Succeeded(), c.stage == VolumeCopyStage::Done);
    EXPECT_EQ(result.verification.check, c.check);
    EXPECT_EQ(result.verification.windowsError, c.windowsError);
    EXPECT_EQ(result.verification.firstDifference, c.firstDifference);
    // Only a damaged copy that is still there, whole or not, is reported as kept.
    // Reported as kept exactly when a damaged file, neither removed nor emptied, is still there.
    EXPECT_EQ(result.damagedCopyKept, c.left != nullptr && std::string(c.left) != "");
    EXPECT_EQ(result.removalError, c.removalError);
    // Read back only what was written and flushed to the device.
    EXPECT_EQ(volume.ReadBackCount(),
              c.stage == VolumeCopyStage::CopyFailed || c.stage == VolumeCopyStage::FlushFailed ? 0 : 1);
    if (result.Succeeded()) {
        EXPECT_EQ(volume.Contents(L"E:\\QVR482TN.XFW"), c.source);
        // Read back from the device once it was flushed there, not before.
        EXPECT_EQ(volume.Calls(), (std::vector<std::wstring>{L"copy E:\\QVR482TN.XFW", L"flush E:\\QVR482TN.XFW",
                                                             L"verify E:\\QVR482TN.XFW"}));
    } else if (c.left == nullptr) {
        EXPECT_EQ(volume.Listing(L'E'), std::vector<std::wstring>{});
    } else {
        EXPECT_EQ(volume.Listing(L'E'), std::vector<std::wstring>{L"QVR482TN.XFW"});
        EXPECT_EQ(volume.Contents(L"E:\\QVR482TN.XFW"), c.left);
    }
    const std::vector<std::wstring> lines = log.Lines();
    ASSERT_EQ(lines.size(), c.logged.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::wstring& expected = c.logged[k];
        const std::wstring& line = lines[k];
        // A failed copy carries the fake's error code after the event and the paths.
        EXPECT_TRUE(line == expected || (expected == L"copy failed" &&
                                         line.compare(0, expected.size() + 1, expected + L" ") == 0))
            << std::string(line.begin(), line.end());
    }
}

INSTANTIATE_TEST_SUITE_P(, ProcedureCopyOntoVolume, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase>& param) { return std::string(param.param.name); });

// A temporary file whose entry cannot be added for want of memory is deleted at once: no one
// else knows of it, and it would stay in the temporary folder for good.
TEST(ProcedureTemporaryFiles, AFileThatCannotBeRegisteredForWantOfMemoryIsDeleted)
{
    FakeVolume volume;
    volume.AddDrive(L'T');
    RecordingLog log;
    TemporaryFiles files(volume, log);
    files.Add(std::wstring());
    const std::wstring path = L"T:\\QVR0001.TMP";
    volume.PutFile(path, "record");
    {
        const FailingAllocation failing(1);
        EXPECT_THROW(files.Add(path), std::bad_alloc);
        ASSERT_TRUE(failing.Happened());
    }
    EXPECT_FALSE(volume.Exists(path));
    EXPECT_EQ(files.Count(), 1u);
}

// The fake's own read-back, which the transfer benchmark also times: it compares what is on the
// volume, not what the copy meant to write.
TEST(FakeVolumeReadBack, ComparesTheBytesOnTheVolume)
{
    FakeVolume volume;
    volume.AddDrive(L'C');
    volume.AddDrive(L'E');
    const std::string big(300 * 1024 + 7, 'x');  // more than one read of the copy
    volume.PutFile(L"C:\\big", big);
    std::string changed = big;
    changed[256 * 1024 + 3] = 'y';
    volume.PutFile(L"E:\\same", big);
    volume.PutFile(L"E:\\changed", changed);
    volume.PutFile(L"E:\\short", big.substr(0, big.size() - 1));

    EXPECT_EQ(volume.VerifyCopy(L"C:\\big", L"E:\\same").check, CopyCheck::Matches);
    const CopyVerification differs = volume.VerifyCopy(L"C:\\big", L"E:\\changed");
    EXPECT_EQ(differs.check, CopyCheck::Differs);
    EXPECT_EQ(differs.firstDifference, 256u * 1024 + 3);
    const CopyVerification shorter = volume.VerifyCopy(L"C:\\big", L"E:\\short");
    EXPECT_EQ(shorter.check, CopyCheck::Differs);
    EXPECT_EQ(shorter.firstDifference, big.size() - 1);
    const CopyVerification missing = volume.VerifyCopy(L"C:\\big", L"E:\\missing");
    EXPECT_EQ(missing.check, CopyCheck::Unreadable);
    EXPECT_EQ(missing.windowsError, kErrorFileNotFound);
}

}  // namespace
