// The wizard's answer to a shut-down's or log-off's question through the real dialog host, on
// the program's own template: refused while a transfer runs, allowed before and after it. A
// dialog procedure answers through DWLP_MSGRESULT; its own return value of 0 would hand
// WM_QUERYENDSESSION to the default handling, which lets the session end.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CQVR207Dlg.h"
#include "fakes/RecordingLog.h"
#include "platform/win32/DeviceServicesWin32.h"
#include "platform/win32/DialogHostWin32.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/SessionServicesWin32.h"
#include "platform/win32/VolumeServicesWin32.h"
#include "res/resource.h"

namespace {

// The built program, from QVR_BUILD_DIR as CTest gives it (a host path, reached through Z:).
std::wstring BareProgramPath()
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
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path + L"\\QVR482TN_bare.exe";
}

// Holds the next caller, once armed, until the test lets it go.
class Hold {
public:
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = true;
    }
    bool WaitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_armed) {
            m_armed = false;
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    bool m_released = false;
};

// Windows' device services, whose drive list waits at the hold: the transfer's first look for
// the unit, so that the transfer is known to be running.
class HeldDevice final : public IDeviceServices {
public:
    explicit HeldDevice(Hold& hold) : m_hold(hold) {}
    uint32_t LogicalDriveMask() override
    {
        m_hold.Pass();
        return m_inner.LogicalDriveMask();
    }
    unsigned DriveType(const std::wstring& rootPath) override { return m_inner.DriveType(rootPath); }
    bool HasDosDeviceName(const std::wstring& deviceName) override { return m_inner.HasDosDeviceName(deviceName); }
    bool VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName) override
    {
        return m_inner.VolumeNameForMountPoint(mountPoint, volumeName);
    }
    std::unique_ptr<IUsbDeviceList> OpenPresentUsbDevices() override { return m_inner.OpenPresentUsbDevices(); }
    bool FirstChild(DeviceNode node, DeviceNode& child) override { return m_inner.FirstChild(node, child); }
    bool InstanceId(DeviceNode node, std::wstring& instanceId) override { return m_inner.InstanceId(node, instanceId); }
    bool VolumeInterfaces(const std::wstring& instanceId, bool allDevices, std::vector<std::wstring>& paths,
                          uint32_t& reportedSize) override
    {
        return m_inner.VolumeInterfaces(instanceId, allDevices, paths, reportedSize);
    }
    bool RemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds) override
    {
        return m_inner.RemovalRelations(instanceId, instanceIds);
    }
    bool RequestEject(DeviceNode node, EjectVeto& veto) override { return m_inner.RequestEject(node, veto); }

private:
    Hold& m_hold;
    DeviceServicesWin32 m_inner;
};

constexpr unsigned kRunScript = kMsgApp + 60;
constexpr unsigned kCheckTransferOver = kMsgApp + 61;

// The wizard, driven from inside its own modal run: asked before the transfer, while it runs and
// after its end has been handled.
class ScriptedWizard final : public CQVR207Dlg {
public:
    ScriptedWizard(IDialogHost& host, AppServices& services, Hold& hold)
        : CQVR207Dlg(host, services), m_hold(hold)
    {
    }

    bool OnInitDialog() override
    {
        const bool result = CQVR207Dlg::OnInitDialog();
        PostMessageW(Hwnd(), kRunScript, 0, 0);
        return result;
    }

    bool Dispatch(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override
    {
        if (message == kRunScript) {
            RunScript();
            result = 0;
            return true;
        }
        if (message == kCheckTransferOver) {
            CheckTransferOver();
            result = 0;
            return true;
        }
        return CQVR207Dlg::Dispatch(message, wParam, lParam, result);
    }

    LRESULT beforeTransfer = -1;
    LRESULT whileTransfer = -1;
    LRESULT afterTransfer = -1;
    bool transferHeld = false;
    EXECUTION_STATE stateWhileTransfer = 0;
    EXECUTION_STATE stateAfterTransfer = 0;

private:
    HWND Hwnd() { return static_cast<HWND>(Window().Handle()); }
    LRESULT Ask() { return SendMessageW(Hwnd(), WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF)); }

    void RunScript()
    {
        beforeTransfer = Ask();
        // The firmware offer, with Next enabled as the connection check leaves it.
        SetStep(4);
        EnableWindow(GetDlgItem(Hwnd(), IDOK), TRUE);
        m_hold.Arm();
        SendMessageW(Hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(Hwnd(), IDOK)));
        transferHeld = m_hold.WaitUntilHolding();
        whileTransfer = Ask();
        // Flags 0 ask for the window thread's state without changing it.
        stateWhileTransfer = SetThreadExecutionState(0);
        m_hold.Release();
        m_deadline = GetTickCount() + 10000;
        PostMessageW(Hwnd(), kCheckTransferOver, 0, 0);
    }

    void CheckTransferOver()
    {
        if (HasRunningWorkers() && static_cast<LONG>(GetTickCount() - m_deadline) < 0) {
            Sleep(5);
            PostMessageW(Hwnd(), kCheckTransferOver, 0, 0);
            return;
        }
        afterTransfer = Ask();
        stateAfterTransfer = SetThreadExecutionState(0);
        Window().EndModal(kIdOk);
    }

    Hold& m_hold;
    DWORD m_deadline = 0;
};

TEST(SessionEndWin32, TheWindowRefusesTheSessionsEndWhileATransferRuns)
{
    const std::wstring program = BareProgramPath();
    if (program.empty()) {
        GTEST_SKIP() << "QVR_BUILD_DIR is not set: no built program to take the template from";
    }
    HMODULE resources = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(resources, nullptr);
    {
        // The test program's own file carries no package: the introduction shows the package
        // error page, which changes nothing here.
        PackagePlatformWin32 package;
        Hold hold;
        HeldDevice device(hold);
        VolumeServicesWin32 volume;
        RecordingLog log;
        SessionServicesWin32 session;
        AppServices services{package, device, volume, log, UncheckedSignatureGate(), session};
        DialogHostWin32 host(resources);
        ScriptedWizard wizard(host, services, hold);
        EXPECT_EQ(host.DoModal(wizard), kIdOk);
        ASSERT_TRUE(wizard.transferHeld) << "the transfer did not start";
        EXPECT_EQ(wizard.beforeTransfer, TRUE);
        EXPECT_EQ(wizard.whileTransfer, FALSE);
        EXPECT_EQ(wizard.afterTransfer, TRUE);
        EXPECT_FALSE(wizard.HasRunningWorkers());
        // Windows' own account of the window thread's execution state.
        EXPECT_EQ(wizard.stateWhileTransfer & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        EXPECT_EQ(wizard.stateAfterTransfer & ES_SYSTEM_REQUIRED, 0u);
        EXPECT_EQ(log.LinesOf(L"session end asked").size(), 3u);
        EXPECT_EQ(log.LinesOf(L"session held").size(), 1u);
        EXPECT_EQ(log.LinesOf(L"session released").size(), 1u);
    }
    FreeLibrary(resources);
}

}  // namespace
