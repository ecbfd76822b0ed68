// AutoPlay cancelling: the answers the shell gets while the wizard's window exists and after,
// and the one running-object-table entry behind them, registered at the start and revoked on
// every way the wizard ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/FakeDeviceTree.h"
#include "platform/AutoPlayCancel.h"

namespace {

// The table as the shell sees it: it calls the registered canceller as the object would.
class RecordingAutoPlayTable : public IAutoPlayTable {
public:
    bool Register(AutoPlayCanceller& canceller, uint32_t& cookie) override
    {
        registrations.push_back(nextCookie);
        if (refuse) {
            return false;
        }
        cookie = nextCookie++;
        registered = &canceller;
        return true;
    }
    void Revoke(uint32_t cookie) override
    {
        revocations.push_back(cookie);
        registered = nullptr;
    }
    // What a shell process asking through the table gets; S_OK when no entry exists.
    int32_t ShellAsks(const wchar_t* path) const
    {
        return registered ? registered->AllowAutoPlay(path) : kAutoPlayAllowed;
    }

    bool refuse = false;
    uint32_t nextCookie = 41;
    AutoPlayCanceller* registered = nullptr;
    std::vector<uint32_t> registrations;
    std::vector<uint32_t> revocations;
};

class AutoPlayCancelTest : public testing::Test {
protected:
    void SetUp() override
    {
        drives.AddFixedDrive(L'C');
        drives.AddUnit(L'E');
        drives.AddUsbStick(L'G');
        FakeDeviceTree::DriveInfo disc;
        disc.type = 5;  // DRIVE_CDROM
        drives.SetDrive(L'F', disc);
    }
    FakeDeviceTree drives;
    RecordingAutoPlayTable table;
};

TEST_F(AutoPlayCancelTest, WhileTheWindowExistsRemovableDrivesAreCancelled)
{
    AutoPlayCanceller canceller(drives, table);
    EXPECT_EQ(canceller.QueryCancelAutoPlay(), 0);
    EXPECT_EQ(canceller.AllowAutoPlay(L"E:\\"), kAutoPlayAllowed) << "nothing is cancelled before the window exists";
    EXPECT_TRUE(table.registrations.empty());

    ASSERT_TRUE(canceller.Start());
    EXPECT_EQ(table.registrations.size(), 1u);
    EXPECT_EQ(canceller.QueryCancelAutoPlay(), 1);

    struct Case {
        const wchar_t* path;
        int32_t answer;
    };
    const Case cases[] = {
        {L"E:\\", kAutoPlayCancelled},  // the unit
        {L"e:\\", kAutoPlayCancelled},  // any spelling of the letter
        {L"G:\\", kAutoPlayCancelled},  // any removable drive: the unit may come back on it
        {L"C:\\", kAutoPlayAllowed},    // fixed
        {L"F:\\", kAutoPlayAllowed},    // a disc the owner inserts
        {L"K:\\", kAutoPlayAllowed},    // no such drive
        {L"", kAutoPlayAllowed},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", kAutoPlayAllowed},
        {nullptr, kAutoPlayAllowed},
    };
    for (const Case& c : cases) {
        const std::wstring shown = c.path ? c.path : L"(null)";
        EXPECT_EQ(table.ShellAsks(c.path), c.answer) << std::string(shown.begin(), shown.end());
    }
}

TEST_F(AutoPlayCancelTest, EntryIsRevokedOnceWhenTheWindowGoes)
{
    AutoPlayCanceller canceller(drives, table);
    ASSERT_TRUE(canceller.Start());
    EXPECT_TRUE(canceller.Start()) << "a second start keeps the one entry";
    ASSERT_EQ(table.registrations.size(), 1u);

    canceller.Stop();
    EXPECT_EQ(table.revocations, std::vector<uint32_t>{41});
    EXPECT_EQ(canceller.QueryCancelAutoPlay(), 0);
    EXPECT_EQ(canceller.AllowAutoPlay(L"E:\\"), kAutoPlayAllowed) << "a late call through the object allows";
    canceller.Stop();
    EXPECT_EQ(table.revocations.size(), 1u);
}

TEST_F(AutoPlayCancelTest, EndWithoutStopStillRevokes)
{
    {
        AutoPlayCanceller canceller(drives, table);
        ASSERT_TRUE(canceller.Start());
    }
    EXPECT_EQ(table.revocations, std::vector<uint32_t>{41});
    EXPECT_EQ(table.registered, nullptr);
}

TEST_F(AutoPlayCancelTest, RefusedEntryLeavesTheMessageAnswerAndNothingToRevoke)
{
    table.refuse = true;
    {
        AutoPlayCanceller canceller(drives, table);
        EXPECT_FALSE(canceller.Start());
        EXPECT_EQ(canceller.QueryCancelAutoPlay(), 1) << "the foreground answer needs no table";
        canceller.Stop();
    }
    EXPECT_EQ(table.registrations.size(), 1u);
    EXPECT_TRUE(table.revocations.empty());
}

}  // namespace
