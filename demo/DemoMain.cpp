// Entry of the demo build: the same wizard, resources, package and file services as the
// program, with the emulated unit in place of the system's USB devices, and the unit's own
// window beside the wizard.
//
// Options (all optional):
//   --base <folder>        where the volumes live: <folder>\unit and <folder>\other
//                          (default: %TEMP%\QVR482TN_demo)
//   --unit-version <n>     the unit's version number at start (default 104)
//   --letter <X>           the unit's drive letter (default: the first free one from E); it
//                          hides a system drive of that letter while the demo runs
//   --unplugged            start with the unit unplugged
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <string>

#include "app/CQVR207App.h"
#include "app/CQVR207Dlg.h"
#include "app/RunLog.h"
#include "demo/EmulatedUnit.h"
#include "demo/EmulatedVolume.h"
#include "demo/VirtualUnitWindow.h"
#include "package/PackageReader.h"
#include "package/ProgramSignature.h"
#include "package/RecordCatalogue.h"
#include "platform/win32/DeviceServicesWin32.h"
#include "platform/win32/CrashTrace.h"
#include "platform/win32/DiagnosticsLogWin32.h"
#include "platform/win32/DialogHostWin32.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/ProgramFileWin32.h"
#include "platform/win32/ProcessStartup.h"
#include "platform/win32/SessionServicesWin32.h"
#include "platform/win32/SignatureServicesWin32.h"
#include "platform/win32/VolumeServicesWin32.h"
#include "platform/win32/WizardFieldPieces.h"

namespace {

// The host of the program, which also tells the unit's window which wizard is running.
class DemoDialogHost final : public IDialogHost {
public:
    explicit DemoDialogHost(IDialogHost& inner) : inner_(inner) {}

    void InitializeCommonControls(uint32_t classes) override { inner_.InitializeCommonControls(classes); }
    void SetRegistryKeyName(const std::wstring& name) override { inner_.SetRegistryKeyName(name); }
    IconHandle LoadIconById(unsigned id) override { return inner_.LoadIconById(id); }
    int DoModal(CDialog& dialog) override
    {
        wizard_.store(dynamic_cast<CQVR207Dlg*>(&dialog));
        const int result = inner_.DoModal(dialog);
        wizard_.store(nullptr);
        return result;
    }

    int WizardStep() const
    {
        const CQVR207Dlg* wizard = wizard_.load();
        return wizard ? wizard->Step() : -1;
    }

private:
    IDialogHost& inner_;
    std::atomic<CQVR207Dlg*> wizard_{nullptr};
};

struct DemoOptions {
    std::wstring base;
    int version = 104;
    wchar_t letter = 0;
    bool plugged = true;
};

DemoOptions ReadOptions()
{
    DemoOptions options;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments && i < count; ++i) {
        const std::wstring option = arguments[i];
        const bool hasValue = i + 1 < count;
        if (option == L"--base" && hasValue) {
            options.base = arguments[++i];
        } else if (option == L"--unit-version" && hasValue) {
            options.version = static_cast<int>(std::wcstol(arguments[++i], nullptr, 10));
        } else if (option == L"--letter" && hasValue) {
            options.letter = arguments[++i][0];
        } else if (option == L"--unplugged") {
            options.plugged = false;
        }
    }
    LocalFree(arguments);
    if (options.base.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        options.base = std::wstring(temp) + L"QVR482TN_demo";
    }
    while (!options.base.empty() && (options.base.back() == L'\\' || options.base.back() == L'/')) {
        options.base.pop_back();
    }
    return options;
}

// A letter from E on that the system does not use and that differs from `taken`.
wchar_t FreeDriveLetter(wchar_t taken)
{
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'E'; letter <= L'Z'; ++letter) {
        if (!(used & (1u << (letter - L'A'))) && letter != taken) {
            return letter;
        }
    }
    return 0;
}

// What a complete update installs on the unit: the version of this program's own package.
int OwnPackageVersion(IPackagePlatform& package)
{
    std::wstring version;
    if (ReadPackageRecord(package, kVersionRecord, version, kRecordTextMode) != 0) {
        return 0;
    }
    return PackageVersionNumber(version);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    PrepareProcess();
    // The system's drives: AutoPlay is cancelled on them as in the program. The lock comes
    // before anything is made or shown, so a second demo leaves no trace.
    DeviceServicesWin32 drives;
    WizardFieldPieces field(kDemoWizardName, drives);
    if (!field.TakeTheSessionLock()) {
        return 0;
    }
    const DemoOptions options = ReadOptions();

    EmulatedUnitSetup setup;
    setup.unitLetter = static_cast<wchar_t>(std::towupper(options.letter));
    if (setup.unitLetter < L'A' || setup.unitLetter > L'Z') {
        setup.unitLetter = FreeDriveLetter(0);
    }
    setup.otherLetter = FreeDriveLetter(setup.unitLetter);
    setup.unitFolder = options.base + L"\\unit";
    setup.otherFolder = options.base + L"\\other";
    setup.version = options.version;
    setup.plugged = options.plugged;
    CreateDirectoryW(options.base.c_str(), nullptr);
    CreateDirectoryW(setup.unitFolder.c_str(), nullptr);
    CreateDirectoryW(setup.otherFolder.c_str(), nullptr);
    if (setup.unitLetter == 0 || setup.otherLetter == 0) {
        MessageBoxW(nullptr, L"No free drive letter for the virtual unit.", kVirtualUnitCaption, MB_OK | MB_ICONERROR);
        return 1;
    }

    // Held like the program's: the package and the signature check read this one file.
    ProgramFileWin32 programFile(RunningProgramPath());
    PackagePlatformWin32 package(programFile);
    setup.packageVersion = OwnPackageVersion(package);
    VolumeServicesWin32 realVolume;
    // The system answers for its own drive letters; the USB world is the emulated one.
    HostUnitStorage unitStorage;
    EmulatedUnit unit(drives, unitStorage, setup);
    EmulatedVolumeServices volume(realVolume, unit);
    // A log of the program's kind beside the program's own, so that a demo run shows what support
    // would see, and a support log never holds demo runs.
    DiagnosticsLogWin32 log(DefaultLogFolder(), kDemoLogName);
    // A crash of the demo leaves its line in the demo's log, as the program's does in its own.
    InstallCrashTrace(log.LogPath());
    // The same check of its own signature as the program's, with no signer required: the demo
    // is published unsigned.
    SignatureServicesWin32 signatureServices(programFile);
    ProgramSignatureGate signature(package, signatureServices, log, SignerPin{});
    // As the program does: no sleep, shut-down or log-off in the middle of a transfer.
    SessionServicesWin32 session;
    AppServices services{package, unit, volume, log, signature, session};
    LogRunStart(log, package, DescribeWindows());

    DialogHostWin32 win32Host(instance);
    win32Host.SetWizardWindowHooks(&field);
    DemoDialogHost host(win32Host);
    VirtualUnitWindow unitWindow(instance, unit, setup.unitFolder, [&host] { return host.WizardStep(); });
    if (!unitWindow.Create()) {
        return 1;
    }
    CQVR207App app(host, services);
    app.InitInstance();
    // As in the program: a signature check that the wizard's end let go may still use the
    // services above, so the process ends here with it, whatever it decided meanwhile.
    if (app.LeftAThreadRunning()) {
        TerminateProcess(GetCurrentProcess(), 0);
    }
    return 0;
}
