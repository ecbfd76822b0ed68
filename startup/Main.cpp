// Program entry: sets up the process, makes sure this is the session's only wizard, builds the
// Windows services and runs the wizard with the field pieces on its window.
#include <windows.h>

#include "ExpectedSigner.h"
#include "app/CQVR207App.h"
#include "app/RunLog.h"
#include "package/ProgramSignature.h"
#include "platform/win32/CrashTrace.h"
#include "platform/win32/DiagnosticsLogWin32.h"
#include "platform/win32/DeviceServicesWin32.h"
#include "platform/win32/DialogHostWin32.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/ProcessStartup.h"
#include "platform/win32/ProgramFileWin32.h"
#include "platform/win32/SessionServicesWin32.h"
#include "platform/win32/SignatureServicesWin32.h"
#include "platform/win32/VolumeServicesWin32.h"
#include "platform/win32/WizardFieldPieces.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    PrepareProcess();
    // Held until the program ends: the package and the signature check read this one file.
    ProgramFileWin32 programFile(RunningProgramPath());
    PackagePlatformWin32 package(programFile);
    DeviceServicesWin32 device;
    VolumeServicesWin32 volume;
    WizardFieldPieces field(kProgramWizardName, device);
    if (!field.TakeTheSessionLock()) {
        return 0;
    }
    DiagnosticsLogWin32 log;
    // From here a crash leaves its line in the log before Windows ends the process.
    InstallCrashTrace(log.LogPath());
    // The program's own signature decides whether anything may be written to the unit.
    SignatureServicesWin32 signatureServices(programFile);
    ProgramSignatureGate signature(package, signatureServices, log, SignerPin{kExpectedSigner, kExpectedSignerSha256});
    // Sleep, shut-down and log-off held off while a transfer writes to the unit.
    SessionServicesWin32 session;
    AppServices services{package, device, volume, log, signature, session};
    LogRunStart(log, package, DescribeWindows());
    DialogHostWin32 host(instance);
    host.SetWizardWindowHooks(&field);
    CQVR207App app(host, services);
    app.InitInstance();
    // The wizard does not wait at its end for a check of its signature that Windows had not
    // answered: that thread may still be inside Windows' trust check (holding locks a DLL's
    // detach code takes, which ExitProcess would run) or on its way out of the gate, which
    // returning would destroy under it. The log's end line is written; the process ends here,
    // with the thread, whatever the check decided meanwhile.
    if (app.LeftAThreadRunning()) {
        TerminateProcess(GetCurrentProcess(), 0);
    }
    return 0;
}
