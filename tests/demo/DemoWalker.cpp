// Walks the demo through a whole update, as a person would, and saves a picture of the screen
// at every page: introduction, terms, connect, firmware offered, drive window open, re-plug
// after the firmware, data ready, drive window open again, re-plug after the data, completed.
//
// Usage: qvr_demo_walker <QVR482TN_demo.exe> <folder for the pictures> <folder for the volumes>
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/demo/DemoAutomation.h"
#include "demo/VirtualUnitWindow.h"
#include "tests/wording/PageWording.h"
#include "res/resource.h"

namespace {

constexpr DWORD kPageTimeoutMs = 30000;

class Walker {
public:
    Walker(DemoSession& session, std::wstring pictures) : session_(session), pictures_(std::move(pictures)) {}

    // Waits for the page of `step` with message `id` (0: any text) and `nextEnabled`, then
    // saves the screen as <number>-<name>.bmp.
    bool Reach(const wchar_t* name, int step, unsigned id, bool nextEnabled)
    {
        const std::wstring expected = id ? PageWording(id) : L"";
        WizardPage page;
        const bool reached = session_.WaitForPage(
            [&](const WizardPage& p) {
                return p.step == step && p.nextEnabled == nextEnabled &&
                       (id ? ShownText(p) == expected : !ShownText(p).empty());
            },
            kPageTimeoutMs, page);
        if (!reached) {
            std::fwprintf(stderr, L"walker: page '%ls' did not appear (step %d, Next %ls)\n", name, page.step,
                          page.nextEnabled ? L"enabled" : L"disabled");
            return false;
        }
        Sleep(300);  // let the window finish painting before the picture is taken
        return Save(name, step);
    }

    bool Save(const wchar_t* name, int step)
    {
        wchar_t file[64];
        std::swprintf(file, 64, L"%02d-%ls.bmp", ++count_, name);
        const std::wstring path = pictures_ + L"\\" + file;
        if (!SaveScreenBitmap(path)) {
            std::fwprintf(stderr, L"walker: cannot save %ls\n", path.c_str());
            return false;
        }
        std::wprintf(L"page %-22ls step %2d  %ls\n", name, step, file);
        std::fflush(stdout);
        return true;
    }

private:
    DemoSession& session_;
    std::wstring pictures_;
    int count_ = 0;
};

bool Walk(DemoSession& session, Walker& walker)
{
    const HWND wizard = session.Wizard();
    const HWND unit = session.Unit();
    if (!walker.Reach(L"introduction", 0, 0, true)) {
        return false;
    }
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"terms", 1, 127, false)) {
        return false;
    }
    session.Click(wizard, IDC_RADIO_AGREE);
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"connect", 2, 114, true)) {
        return false;
    }
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"firmware-offered", 4, 118, true)) {
        return false;
    }
    // A window left open on the drive makes Windows refuse the eject once.
    session.Click(unit, kVirtualOpenWindow);
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"close-drive-window", 6, 0, true)) {
        return false;
    }
    session.Click(unit, kVirtualOpenWindow);
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"replug-firmware", 7, 121, false)) {
        return false;
    }
    session.Click(unit, kVirtualPlug);
    if (!walker.Reach(L"data-ready", 8, 149, true)) {
        return false;
    }
    session.Click(unit, kVirtualOpenWindow);
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"close-drive-window-2", 10, 0, true)) {
        return false;
    }
    session.Click(unit, kVirtualOpenWindow);
    session.Click(wizard, IDOK);
    if (!walker.Reach(L"replug-data", 11, 150, false)) {
        return false;
    }
    session.Click(unit, kVirtualPlug);
    if (!walker.Reach(L"completed", 11, 122, false)) {
        return false;
    }
    session.PostClick(wizard, IDCANCEL);
    const HWND box = session.WaitForMessageBox(kPageTimeoutMs);
    if (!box) {
        std::fwprintf(stderr, L"walker: the exit question did not appear\n");
        return false;
    }
    Sleep(300);
    walker.Save(L"exit-question", 11);
    DemoSession::Answer(box, IDOK);
    DWORD exitCode = 0;
    return session.WaitForExit(kPageTimeoutMs, exitCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fwprintf(stderr, L"usage: qvr_demo_walker <QVR482TN_demo.exe> <picture folder> <volume folder>\n");
        return 2;
    }
    const std::wstring program = WindowsPath(argv[1]);
    const std::wstring pictures = WindowsPath(argv[2]);
    const std::wstring volumes = WindowsPath(argv[3]);
    CreateDirectoryW(pictures.c_str(), nullptr);
    DemoSession session;
    std::wstring error;
    if (!session.Start(program, L"--base \"" + volumes + L"\"", error)) {
        std::fwprintf(stderr, L"walker: %ls\n", error.c_str());
        return 1;
    }
    Walker walker(session, pictures);
    if (!Walk(session, walker)) {
        return 1;
    }
    std::wprintf(L"walked the whole update\n");
    return 0;
}
