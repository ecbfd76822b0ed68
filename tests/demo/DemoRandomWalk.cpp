// Random walks through the demo's real windows: a seed picks clicks on the wizard (Next, the
// agree button, Exit and its answer, About) and on the Virtual QVR-482TN window (plug, unplug,
// re-plug and its condition switches), with pauses of random length between them. Each walk
// starts the demo afresh. After every event, once the window has settled, the page must be
// one the wizard may show at its step; at the end of a walk the program must have ended, its
// log's last line must be "end", no temporary file of it may be left, and every update file
// on the unit's volume must equal the sample package's file.
//
// Usage: qvr_demo_random_walk <QVR482TN_demo.exe> <volume folder> <sample package folder>
//                             [count] [first seed]
#include <windows.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/demo/DemoAutomation.h"
#include "demo/VirtualUnitWindow.h"
#include "wording/MessageWording.h"
#include "res/resource.h"
#include "walk/WalkTable.h"

namespace {

constexpr DWORD kEndTimeoutMs = 30000;

std::string ReadBytes(const std::wstring& path, bool& ok)
{
    std::string bytes;
    ok = false;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    ok = true;
    return bytes;
}

void RemoveTree(const std::wstring& folder)
{
    for (const std::wstring& name : Names(folder, L"*")) {
        const std::wstring path = folder + L"\\" + name;
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveTree(path);
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    }
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow += c < 128 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

class Walk {
public:
    Walk(uint64_t seed, const std::wstring& program, const std::wstring& volumes, const std::wstring& samples)
        : seed_(seed), rng_(seed), program_(program), volumes_(volumes), samples_(samples)
    {
    }

    bool Run()
    {
        const std::wstring temp = TempFolder();
        const std::vector<std::wstring> before = Names(temp, L"__idl*");
        const std::set<std::wstring> temporaryBefore(before.begin(), before.end());
        const std::wstring logFolder = EnvironmentValue(L"LOCALAPPDATA") + L"\\QVR482TN";
        DeleteFileW((logFolder + L"\\demo.log").c_str());
        DeleteFileW((logFolder + L"\\demo.1.log").c_str());
        RemoveTree(volumes_ + L"\\unit");
        RemoveTree(volumes_ + L"\\other");

        const bool unplugged = Uniform(10) < 3;
        purposeful_ = Uniform(2) == 0;
        events_.push_back(std::string(unplugged ? "start:unplugged" : "start:plugged") +
                          (purposeful_ ? ",purposeful" : ",unruly"));
        std::wstring error;
        if (!session_.Start(program_, L"--base \"" + volumes_ + L"\"" + (unplugged ? L" --unplugged" : L""), error)) {
            return Fail("the demo did not start: " + Narrow(error));
        }
        const unsigned length = 20 + Uniform(40);
        for (unsigned i = 0; i < length && passed_ && !Ended(); ++i) {
            Event();
        }
        if (passed_ && !Ended()) {
            events_.push_back("exit-at-end");
            if (!session_.ExitProgram(kEndTimeoutMs)) {
                AnswerBoxes();
                if (!Ended() && !session_.ExitProgram(kEndTimeoutMs)) {
                    Fail("hang: the demo did not end after Exit");
                }
            }
        }
        if (!Ended()) {
            DWORD code = 0;
            if (!session_.WaitForExit(kEndTimeoutMs, code)) {
                Fail("hang: the demo did not end");
                session_.Kill();
                return false;
            }
        }
        CheckEnd(logFolder, temp, temporaryBefore);
        return passed_;
    }

    void Report() const
    {
        std::printf("walk seed %llu: %s\nevents:", static_cast<unsigned long long>(seed_),
                    passed_ ? "passed" : ("VIOLATION: " + violation_).c_str());
        for (const std::string& event : events_) {
            std::printf(" %s", event.c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    unsigned Uniform(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    bool Fail(const std::string& what)
    {
        if (passed_) {
            passed_ = false;
            violation_ = what;
        }
        return false;
    }

    bool Ended() const
    {
        DWORD code = 0;
        return session_.WaitForExit(0, code);
    }

    static std::wstring TempFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        std::wstring folder = temp;
        while (!folder.empty() && folder.back() == L'\\') {
            folder.pop_back();
        }
        return folder;
    }

    // Message boxes that came up on their own (another product attached) are answered.
    void AnswerBoxes()
    {
        while (const HWND box = session_.WaitForMessageBox(150)) {
            const std::wstring text = DemoSession::MessageBoxText(box);
            const bool exitQuestion = text == WordingOf(104);
            const bool ok = !exitQuestion || Uniform(10) < 2;
            events_.push_back(std::string(exitQuestion ? "box:exit" : text == WordingOf(129) ? "box:129" : "box")
                              + (ok ? "-ok" : "-cancel"));
            DemoSession::Answer(box, ok ? IDOK : IDCANCEL);
            Sleep(100);
            if (Ended()) {
                return;
            }
        }
    }

    void Event()
    {
        const WizardPage page = session_.Page();
        struct Choice {
            const char* name;
            unsigned weight;
        };
        // Half the walks go along the road with a few slips; the others do anything at any time.
        const unsigned slip = purposeful_ ? 0 : 1;
        const bool replugStep = page.step == 7 || page.step == 11;
        std::vector<Choice> choices = {{"plug", 3},
                                       {"unplug", 1 + slip},
                                       {"replug", replugStep ? 8u : 2u},
                                       {"window", 2},
                                       {"sibling", slip},
                                       {"other", slip},
                                       {"full", 1},
                                       {"protect", 1},
                                       {"unreadable", 1},
                                       {"keepsold", 1},
                                       {"wait", 4},
                                       {"exit", slip},
                                       {"about", 1}};
        if (page.nextEnabled) {
            choices.push_back({"next", 12});
        }
        if (page.agreeVisible && page.agreeEnabled) {
            choices.push_back({"agree", 5});
        }
        unsigned total = 0;
        for (const Choice& choice : choices) {
            total += choice.weight;
        }
        unsigned pick = Uniform(total);
        std::string kind = choices.front().name;
        for (const Choice& choice : choices) {
            if (pick < choice.weight) {
                kind = choice.name;
                break;
            }
            pick -= choice.weight;
        }
        events_.push_back(kind + "@" + std::to_string(page.step));
        const HWND wizard = session_.Wizard();
        const HWND unit = session_.Unit();
        // Posted, not sent: a handler may open a message box and wait for its answer.
        if (kind == "next") {
            session_.PostClick(wizard, IDOK);
        } else if (kind == "agree") {
            session_.PostClick(wizard, IDC_RADIO_AGREE);
        } else if (kind == "exit") {
            session_.PostClick(wizard, IDCANCEL);
        } else if (kind == "about") {
            PostMessageW(wizard, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
            if (const HWND about = session_.WaitForMessageBox(2000)) {
                Sleep(Uniform(300));
                DemoSession::Answer(about, IDOK);
            }
        } else if (kind == "wait") {
            Sleep(Uniform(1500));
        } else {
            const int id = kind == "plug"         ? kVirtualPlug
                           : kind == "unplug"     ? kVirtualUnplug
                           : kind == "replug"     ? kVirtualReplug
                           : kind == "window"     ? kVirtualOpenWindow
                           : kind == "sibling"    ? kVirtualSibling
                           : kind == "other"      ? kVirtualOtherProduct
                           : kind == "full"       ? kVirtualLowFreeSpace
                           : kind == "protect"    ? kVirtualWriteProtected
                           : kind == "unreadable" ? kVirtualDriveUnreadable
                                                  : kVirtualKeepsOldVersion;
            session_.PostClick(unit, id);
        }
        Sleep(Uniform(250));
        AnswerBoxes();
        if (!Ended()) {
            CheckSettledPage();
        }
    }

    // The page, once two readings 150 ms apart agree, is one the wizard may show at its step.
    void CheckSettledPage()
    {
        WizardPage first = session_.Page();
        for (int attempt = 0; attempt < 10; ++attempt) {
            Sleep(150);
            const WizardPage second = session_.Page();
            if (second.step == first.step && ShownText(second) == ShownText(first) &&
                second.nextEnabled == first.nextEnabled && second.agreeVisible == first.agreeVisible) {
                break;
            }
            first = second;
        }
        if (Ended() || first.step < 0 || session_.WaitForMessageBox(0) != nullptr) {
            return;
        }
        const std::wstring where = L" at step " + std::to_wstring(first.step);
        if (first.messageVisible == first.upperVisible) {
            Fail("the message box and the upper text box are both " +
                 std::string(first.messageVisible ? "shown" : "hidden") + Narrow(where));
            return;
        }
        const Box box = first.messageVisible ? Box::Message : Box::Upper;
        const unsigned message = PageMessageOf(ShownText(first));
        const AllowedPage* row = FindAllowedPage(first.step, message, box);
        if (row == nullptr) {
            Fail("page " + std::to_string(message) + " is not allowed" + Narrow(where));
            return;
        }
        if (first.agreeVisible != AgreeVisibleAt(first.step)) {
            Fail("the agree button is " + std::string(first.agreeVisible ? "shown" : "hidden") + Narrow(where));
        }
        if (!row->inPassing && row->next == NextRule::Disabled && first.nextEnabled) {
            Fail("Next enabled on page " + std::to_string(message) + Narrow(where));
        }
        if (!row->inPassing && row->next == NextRule::Enabled && !first.nextEnabled) {
            Fail("Next disabled on page " + std::to_string(message) + Narrow(where));
        }
    }

    void CheckEnd(const std::wstring& logFolder, const std::wstring& temp, const std::set<std::wstring>& before)
    {
        bool ok = false;
        const std::string log = ReadBytes(logFolder + L"\\demo.log", ok);
        const size_t last = log.size() >= 2 ? log.rfind("\r\n", log.size() - 3) : std::string::npos;
        const std::string lastLine = log.substr(last == std::string::npos ? 0 : last + 2);
        // "2026-12-15 10:23:37.123 +01:00 end result=2"
        if (!ok || lastLine.size() < 35 || lastLine.compare(31, 3, "end") != 0) {
            Fail("the log's last line is not 'end': " + lastLine);
        }
        for (const std::wstring& name : Names(temp, L"__idl*")) {
            if (before.count(name) == 0) {
                Fail("a temporary file left: " + Narrow(name));
            }
        }
        // The unit as the owner pulls it now: every update file is the package's, whole.
        const std::wstring unit = volumes_ + L"\\unit";
        for (const std::wstring& name : Names(unit, L"*")) {
            if (name == L"482TN_UP") {
                for (const std::wstring& data : Names(unit + L"\\482TN_UP", L"*")) {
                    CompareWithSample(unit + L"\\482TN_UP\\" + data, data);
                }
            } else {
                CompareWithSample(unit + L"\\" + name, name);
            }
        }
    }

    void CompareWithSample(const std::wstring& path, const std::wstring& name)
    {
        bool readUnit = false;
        bool readSample = false;
        const std::string onUnit = ReadBytes(path, readUnit);
        const std::string sample = ReadBytes(samples_ + L"\\" + name, readSample);
        if (!readUnit || !readSample || onUnit != sample) {
            Fail("an update file on the unit is not the package's: " + Narrow(name));
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    std::wstring program_;
    std::wstring volumes_;
    std::wstring samples_;
    DemoSession session_;
    std::vector<std::string> events_;
    bool passed_ = true;
    bool purposeful_ = false;
    std::string violation_;
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fwprintf(stderr, L"usage: qvr_demo_random_walk <QVR482TN_demo.exe> <volume folder> <sample package "
                              L"folder> [count] [first seed]\n");
        return 2;
    }
    const std::wstring program = WindowsPath(argv[1]);
    const std::wstring volumes = WindowsPath(argv[2]);
    const std::wstring samples = WindowsPath(argv[3]);
    const unsigned long long count = argc > 4 ? std::wcstoull(argv[4], nullptr, 10) : 30;
    const unsigned long long first = argc > 5 ? std::wcstoull(argv[5], nullptr, 10) : 1;
    CreateDirectoryW(volumes.c_str(), nullptr);
    const DWORD start = GetTickCount();
    for (unsigned long long i = 0; i < count; ++i) {
        Walk walk(first + i, program, volumes, samples);
        const bool passed = walk.Run();
        walk.Report();
        if (!passed) {
            std::printf("replay: scripts/walk-wine 1 %llu\n", first + i);
            return 1;
        }
    }
    std::printf("%llu walks through the demo's windows passed in %.1f s\n", count, (GetTickCount() - start) / 1000.0);
    return 0;
}
