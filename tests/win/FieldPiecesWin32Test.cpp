// The pieces a real PC needs around the wizard, on what Windows (here Wine) really answers:
// the process error mode of the start-up code, the AutoPlay entry in the running object table,
// and the session lock that keeps one wizard at a time.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/AutoPlayCancel.h"
#include "platform/Dialog.h"
#include "platform/win32/AutoPlayTableWin32.h"
#include "platform/win32/DeviceServicesWin32.h"
#include "platform/win32/DialogHostWin32.h"
#include "platform/win32/ProcessStartup.h"
#include "platform/win32/SingleWizardWin32.h"
#include "platform/win32/WizardFieldPieces.h"
#include "res/resource.h"

namespace {

// What the drive queries answer for every letter.
std::vector<std::wstring> DriveAnswers(DeviceServicesWin32& services)
{
    std::vector<std::wstring> answers;
    answers.push_back(std::to_wstring(services.LogicalDriveMask()));
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        std::wstring volume;
        const bool hasVolume = services.VolumeNameForMountPoint(std::wstring{letter, L':', L'\\'}, volume);
        answers.push_back(std::wstring(1, letter) + L" " +
                          std::to_wstring(services.DriveType(std::wstring{letter, L':', L'\\'})) + L" " +
                          (services.HasDosDeviceName(std::wstring{letter, L':'}) ? L"dos " : L"- ") +
                          (hasVolume ? volume : L"-"));
    }
    return answers;
}

TEST(ProcessStartup, SetsTheErrorModeAndDriveQueriesKeepTheirAnswers)
{
    DeviceServicesWin32 services;
    const std::vector<std::wstring> before = DriveAnswers(services);

    // A program started from Explorer begins with mode 0; Wine may hand its programs another.
    const UINT inherited = SetErrorMode(0);
    const UINT mode = PrepareProcess();
    EXPECT_EQ(mode, GetErrorMode());
    EXPECT_EQ(GetErrorMode(), kProgramErrorMode) << "Wine's initial mode was " << inherited;

    EXPECT_EQ(DriveAnswers(services), before);
    // The other tests keep the mode Wine gave this program (crash boxes stay off).
    SetErrorMode(inherited);
}

// The class moniker the shell looks AutoPlay handlers up by.
struct RunningObjectTable {
    RunningObjectTable()
    {
        GetRunningObjectTable(0, &table);
        CreateClassMoniker(kClsidQueryCancelAutoPlay, &moniker);
    }
    ~RunningObjectTable()
    {
        if (moniker) {
            moniker->Release();
        }
        if (table) {
            table->Release();
        }
    }
    bool Ready() const { return table && moniker; }
    IRunningObjectTable* table = nullptr;
    IMoniker* moniker = nullptr;
};

TEST(AutoPlayTableWin32, DeclaredIdentifiersAreTheShells)
{
    EXPECT_TRUE(IsEqualIID(kIidQueryCancelAutoPlay, IID_IQueryCancelAutoPlay));
    EXPECT_TRUE(IsEqualCLSID(kClsidQueryCancelAutoPlay, CLSID_QueryCancelAutoPlay));
    EXPECT_EQ(QueryCancelAutoPlayMessage(), RegisterWindowMessageW(L"QueryCancelAutoPlay"));
    EXPECT_GE(QueryCancelAutoPlayMessage(), 0xC000u);
}

TEST(AutoPlayTableWin32, ShellFindsTheObjectUntilTheWizardEnds)
{
    ComApartment com;
    ASSERT_TRUE(com.Ready());
    RunningObjectTable rot;
    ASSERT_TRUE(rot.Ready());
    DeviceServicesWin32 drives;
    AutoPlayTableWin32 table;
    AutoPlayCanceller canceller(drives, table);
    ASSERT_EQ(rot.table->IsRunning(rot.moniker), S_FALSE) << "an entry from elsewhere";

    ASSERT_TRUE(canceller.Start());
    EXPECT_EQ(rot.table->IsRunning(rot.moniker), S_OK);
    IUnknown* found = nullptr;
    ASSERT_EQ(rot.table->GetObject(rot.moniker, &found), S_OK);
    IQueryCancelAutoPlay* query = nullptr;
    ASSERT_EQ(found->QueryInterface(IID_IQueryCancelAutoPlay, reinterpret_cast<void**>(&query)), S_OK);
    found->Release();
    EXPECT_EQ(query->AllowAutoPlay(L"C:\\", 0x40, L"", 0), S_OK) << "a fixed drive keeps AutoPlay";
    if (GetDriveTypeW(L"E:\\") == DRIVE_REMOVABLE) {
        EXPECT_EQ(query->AllowAutoPlay(L"E:\\", 0x40, L"", 0), S_FALSE);
    } else {
        ADD_FAILURE() << "the prefix has no removable E: (scripts/wine-env makes one)";
    }

    canceller.Stop();
    EXPECT_EQ(rot.table->IsRunning(rot.moniker), S_FALSE);
    EXPECT_NE(rot.table->GetObject(rot.moniker, &found), S_OK);
    // A reference the shell still holds answers, and lets AutoPlay run.
    EXPECT_EQ(query->AllowAutoPlay(L"E:\\", 0x40, L"", 0), S_OK);
    query->Release();
}

// A name of this test run's own, so a wizard running beside the tests does not count.
std::wstring TestLockName(const wchar_t* what)
{
    return std::wstring(L"QVR482TN.Test.") + what + L"." + std::to_wstring(GetCurrentProcessId());
}

// Acquire on a thread of its own: a mutex is owned by a thread, and its owner may take it again.
bool AcquireElsewhere(const std::wstring& name, DWORD waitMs)
{
    bool acquired = false;
    std::thread([&] {
        SingleWizardLock lock(name);
        acquired = lock.Acquire(waitMs);
    }).join();
    return acquired;
}

TEST(SingleWizardLock, SecondStartIsRefusedUntilTheFirstEnds)
{
    const std::wstring name = TestLockName(L"second");
    {
        SingleWizardLock first(name);
        ASSERT_TRUE(first.Acquire());
        EXPECT_FALSE(AcquireElsewhere(name, 300));
    }
    EXPECT_TRUE(AcquireElsewhere(name, 300)) << "a released lock is free";
}

TEST(SingleWizardLock, LockOfACrashedWizardCountsAsFree)
{
    const std::wstring name = TestLockName(L"abandoned");
    // The owner thread ends without releasing the mutex, as a crashed wizard's would.
    std::unique_ptr<SingleWizardLock> crashed;
    std::thread([&] {
        crashed = std::make_unique<SingleWizardLock>(name);
        ASSERT_TRUE(crashed->Acquire());
    }).join();
    ASSERT_TRUE(crashed);
    SingleWizardLock next(name);
    EXPECT_TRUE(next.Acquire(300));
}

TEST(SingleWizardLock, SecondStartFindsTheMarkedWindow)
{
    const std::wstring name = TestLockName(L"window");
    SingleWizardLock first(name);
    ASSERT_TRUE(first.Acquire());
    HWND window = CreateWindowExW(0, L"STATIC", L"wizard", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindMarkedWizardWindow(name), nullptr);
    first.MarkWindow(window);
    EXPECT_EQ(FindMarkedWizardWindow(name), window);
    EXPECT_EQ(FindMarkedWizardWindow(TestLockName(L"other")), nullptr) << "the other build's wizard is not this one";

    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(AcquireElsewhere(name, 5000));
    EXPECT_LT(GetTickCount64() - start, 2000u) << "a found window ends the wait";

    first.UnmarkWindow(window);
    EXPECT_EQ(FindMarkedWizardWindow(name), nullptr);
    DestroyWindow(window);
}

// The program's own build, for its dialog templates: CTest gives the build folder as a host
// path, which Wine shows under Z:.
std::wstring ProgramFile()
{
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QVR_BUILD_DIR", value, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring();
    }
    std::wstring path(value, length);
    if (path[0] == L'/') {
        path = L"Z:" + path;
    }
    for (wchar_t& c : path) {
        c = c == L'/' ? L'\\' : c;
    }
    return path + L"\\QVR482TN.exe";
}

// A dialog that ends as soon as it opens and records, at its window's end, whether the shell
// could still find the AutoPlay entry while the dialog waits for its workers.
class EntryAtTheWaitDialog final : public CDialog {
public:
    explicit EntryAtTheWaitDialog(RunningObjectTable& rot) : CDialog(IDD_ABOUTBOX), m_rot(rot) {}
    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        registeredWhileOpen = m_rot.table->IsRunning(m_rot.moniker) == S_OK;
        Window().EndModal(1);
        return true;
    }
    void OnWindowDestroyed() override
    {
        waited = true;
        registeredAtTheWait = m_rot.table->IsRunning(m_rot.moniker) == S_OK;
    }
    bool registeredWhileOpen = false;
    bool waited = false;
    bool registeredAtTheWait = true;

private:
    RunningObjectTable& m_rot;
};

TEST(WizardFieldPieces, AutoPlayEntryIsRevokedBeforeTheWindowWaitsForWorkers)
{
    const std::wstring program = ProgramFile();
    if (program.empty()) {
        GTEST_SKIP() << "QVR_BUILD_DIR is not set: no program with dialog templates";
    }
    const HMODULE resources =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(resources, nullptr);
    {
        DeviceServicesWin32 drives;
        WizardFieldPieces field(TestLockName(L"end"), drives);
        RunningObjectTable rot;
        ASSERT_TRUE(rot.Ready());
        ASSERT_EQ(rot.table->IsRunning(rot.moniker), S_FALSE) << "an entry from elsewhere";
        DialogHostWin32 host(resources);
        host.SetWizardWindowHooks(&field);
        EntryAtTheWaitDialog dialog(rot);

        EXPECT_EQ(host.DoModal(dialog), 1);

        EXPECT_TRUE(dialog.registeredWhileOpen);
        EXPECT_TRUE(dialog.waited);
        EXPECT_FALSE(dialog.registeredAtTheWait);
    }
    FreeLibrary(resources);
}

}  // namespace
