// The whole program under Wine: the demo build's real wizard window, driven from this process
// through both re-pluggings of the emulated unit to the end of the update, and along the main
// roads where the update stops. Each test starts the demo once; the unit's window tells the
// step the wizard stands at and what the unit reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/demo/DemoAutomation.h"
#include "tests/demo/KeyboardInput.h"
#include "demo/VirtualUnitWindow.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "platform/Text.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "res/MessageCatalogue.h"
#include "wording/PageWording.h"
#include "res/resource.h"
#include "tests/win/ScreenReaderListener.h"
#include "tests/win/SignedCopies.h"

namespace {

constexpr DWORD kPageTimeoutMs = 30000;

std::wstring WithDrive(unsigned id, wchar_t letter)
{
    std::wstring text = PageWording(id);
    ReplaceAll(text, L"%DRIVE%", std::wstring(1, letter));
    return text;
}

// What the program's own package says, read with the program's reader.
struct PackageFacts {
    std::wstring flags;
    std::wstring version;
    int fileCount = 0;
};

class DemoEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        program_ = WindowsPath(EnvironmentValue(L"QVR_DEMO_EXE"));
    }

    void SetUp() override
    {
        if (program_.empty()) {
            GTEST_SKIP() << "QVR_DEMO_EXE does not name the demo program";
        }
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = TempFolder() + L"\\qvr_e2e_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::wstring(info->name(), info->name() + std::char_traits<char>::length(info->name()));
        RemoveTree(base_);
        temporaryBefore_ = TemporaryPackageFiles();
    }

    void TearDown() override
    {
        if (program_.empty()) {
            return;
        }
        session_.Kill();
        // Every road, also those where the update stops, takes its extracted files away.
        for (const std::wstring& name : TemporaryPackageFiles()) {
            EXPECT_TRUE(temporaryBefore_.count(name)) << "temporary file left behind: " << Utf8(name);
        }
        RemoveTree(base_);
        if (!damagedCopy_.empty()) {
            DeleteFileW(damagedCopy_.c_str());
        }
    }

    static PackageFacts ReadFacts(const std::wstring& programPath)
    {
        PackagePlatformWin32 platform;
        PackageFacts facts;
        std::wstring count;
        EXPECT_EQ(ReadPackageRecordFromFile(platform, programPath, kContentFlagsRecord, facts.flags, kRecordTextMode), 0);
        EXPECT_EQ(ReadPackageRecordFromFile(platform, programPath, kVersionRecord, facts.version, kRecordTextMode), 0);
        EXPECT_EQ(ReadPackageRecordFromFile(platform, programPath, kFileCountRecord, count, kRecordTextMode), 0);
        facts.fileCount = ParseDecimalInteger(count);
        return facts;
    }

    static std::wstring IntroductionText(const PackageFacts& facts)
    {
        const int flags = ParseDecimalInteger(facts.flags);
        std::wstring text = PageWording(102);
        ReplaceAll(text, L"%VER", facts.version);
        ReplaceAll(text, L"%DATA1", (flags & 1) ? PageWording(133) : L"");
        ReplaceAll(text, L"%DATA2", (flags & 2) ? PageWording(134) : L"");
        return text;
    }

    void Start(const std::wstring& program, const std::wstring& options = L"")
    {
        std::wstring error;
        ASSERT_TRUE(session_.Start(program, L"--base \"" + base_ + L"\" " + options, error)) << Utf8(error);
    }

    std::wstring UnitFolder() const { return base_ + L"\\unit"; }
    wchar_t UnitLetter() const { return session_.UnitValue(kVirtualValueDrive).c_str()[0]; }
    int UnitVersion() const { return std::wcstol(session_.UnitValue(kVirtualValueVersion).c_str(), nullptr, 10); }
    int EjectRequests() const { return std::wcstol(session_.UnitValue(kVirtualValueEjects).c_str(), nullptr, 10); }

    // Which text box shows the text, and whether the picture goes with it.
    enum class Shown { MessageBox, UpperWithPicture };

    // Waits until the wizard stands at `step` with `text` in the place `shown` says and Next in
    // the state given, and fails the test with what it last saw otherwise.
    void ExpectPage(const char* where, int step, const std::wstring& text, Shown shown, bool nextEnabled)
    {
        const bool upper = shown == Shown::UpperWithPicture;
        WizardPage page;
        const bool reached = session_.WaitForPage(
            [&](const WizardPage& p) {
                return p.step == step && p.nextEnabled == nextEnabled && p.upperVisible == upper &&
                       p.messageVisible == !upper && p.pictureVisible == upper &&
                       (upper ? p.upperText : p.messageText) == text;
            },
            kPageTimeoutMs, page);
        if (reached && (walked_.empty() || walked_.back() != text)) {
            walked_.push_back(text);
        }
        EXPECT_TRUE(reached) << where << ": expected step " << step << ", Next "
                             << (nextEnabled ? "enabled" : "disabled") << ", " << (upper ? "upper" : "message")
                             << " text\n  " << "\"" << Utf8(text) << "\"" << "\nsaw step " << page.step
                             << ", Next " << (page.nextEnabled ? "enabled" : "disabled") << ", upper "
                             << (page.upperVisible ? "shown" : "hidden") << ", message "
                             << (page.messageVisible ? "shown" : "hidden") << ", picture "
                             << (page.pictureVisible ? "shown" : "hidden") << "\n  upper: "
                             << "\"" << Utf8(page.upperText) << "\""
                             << "\n  message: " << "\"" << Utf8(page.messageText) << "\"";
    }

    // Next (or Enter) at a step where it does nothing: the page stays as it is.
    void ExpectNextDoesNothing(const char* where)
    {
        const WizardPage before = session_.Page();
        session_.PressEnter();
        Sleep(300);
        const WizardPage after = session_.Page();
        EXPECT_EQ(after.step, before.step) << where;
        EXPECT_EQ(ShownText(after), ShownText(before)) << where;
    }

    // A control of the virtual unit clicked, which brings the unit's window in front, and the
    // wizard put back in front: the owner of a real unit plugs it in and stays at the wizard,
    // which announces its pages only while it is in front.
    void ClickUnit(int id)
    {
        session_.Click(session_.Unit(), id);
        SetForegroundWindow(session_.Wizard());
        EXPECT_TRUE(WaitUntil([this] { return GetForegroundWindow() == session_.Wizard(); }, kPageTimeoutMs))
            << "the wizard did not come back in front";
    }

    // From the introduction to the connect page with the unit plugged in.
    void WalkToConnectPage()
    {
        ExpectPage("introduction", 0, IntroductionText(ReadFacts(program_)), Shown::MessageBox, true);
        session_.Click(session_.Wizard(), IDOK);
        ExpectPage("terms", 1, PageWording(127), Shown::MessageBox, false);
        EXPECT_TRUE(session_.Page().agreeVisible);
        session_.Click(session_.Wizard(), IDC_RADIO_AGREE);
        ExpectPage("terms agreed", 1, PageWording(127), Shown::MessageBox, true);
        session_.Click(session_.Wizard(), IDOK);
        ExpectPage("connect", 2, PageWording(114), Shown::UpperWithPicture, true);
        EXPECT_FALSE(session_.Page().agreeVisible);
    }

    void ExpectVolumeHas(const char* where, bool firmware, int dataFiles)
    {
        bool isDirectory = false;
        EXPECT_EQ(Exists(UnitFolder() + L"\\QVR482TN.XFW", isDirectory), firmware) << where;
        const bool hasFolder = Exists(UnitFolder() + L"\\482TN_UP", isDirectory) && isDirectory;
        EXPECT_EQ(hasFolder, dataFiles >= 0) << where;
        if (hasFolder && dataFiles >= 0) {
            EXPECT_EQ(static_cast<int>(Names(UnitFolder() + L"\\482TN_UP").size()), dataFiles) << where;
        }
    }

    void ExitWithConfirmation()
    {
        // Cancel first: the wizard stays where it was.
        const WizardPage before = session_.Page();
        session_.PostClick(session_.Wizard(), IDCANCEL);
        HWND box = session_.WaitForMessageBox(kPageTimeoutMs);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(DemoSession::MessageBoxText(box), PageWording(104));
        DemoSession::Answer(box, IDCANCEL);
        Sleep(300);
        EXPECT_EQ(session_.Page().step, before.step);
        EXPECT_EQ(ShownText(session_.Page()), ShownText(before));
        EXPECT_TRUE(session_.ExitProgram(kPageTimeoutMs)) << "the program did not end after Exit and OK";
    }

    static std::wstring program_;
    DemoSession session_;
    std::wstring base_;
    std::wstring damagedCopy_;
    std::set<std::wstring> temporaryBefore_;
    // The texts of the pages ExpectPage found, in order, each page once.
    std::vector<std::wstring> walked_;
};

// Every page the walk saw was announced, in order, with the text the page showed; each
// announcement names one of the wizard's text boxes.
void ExpectEveryPageAnnounced(const std::vector<Announcement>& all, HWND wizard, const std::vector<std::wstring>& walked)
{
    std::vector<std::wstring> announced;
    for (const Announcement& a : all) {
        if (a.dialog != wizard) {
            continue;
        }
        EXPECT_TRUE(a.controlId == IDC_EDIT_MESSAGE || a.controlId == IDC_EDIT_UPPER)
            << "an announcement names control " << a.controlId;
        // The region's name at the event is the screen reader test's to judge, in the program's own
        // process: read from here, later than the event, the walk may already have put the next
        // page's text into the box, or the box may have its own name back.
        EXPECT_FALSE(a.object.value.empty()) << "an announcement without text";
        // A page shown again (an eject refused once more) is heard again; that one page change
        // is announced once is the screen reader test's to judge.
        announced.push_back(a.object.value);
    }
    size_t next = 0;
    for (const std::wstring& text : announced) {
        if (next < walked.size() && text == walked[next]) {
            ++next;
        }
    }
    EXPECT_EQ(next, walked.size()) << announced.size() << " announcements; the first page not announced in order: \""
                                   << (next < walked.size() ? Utf8(walked[next]) : std::string()) << "\"";
    EXPECT_GE(walked.size(), 8u) << "the walk saw fewer pages than the whole update has";
}

std::wstring DemoEndToEndTest::program_;

TEST_F(DemoEndToEndTest, WholeUpdateThroughBothReplugsWithRefusedEjects)
{
    const PackageFacts facts = ReadFacts(program_);
    const int packageVersion = PackageVersionNumber(facts.version);
    ASSERT_GT(packageVersion, 104) << "the sample package must be newer than the unit";
    // The log holds this run alone.
    DeleteFileW((LogFolder() + L"\\demo.log").c_str());
    DeleteFileW((LogFolder() + L"\\demo.1.log").c_str());
    // What a screen reader hears: the hook is in place before the first page.
    AnnouncementListener listener(0);
    ASSERT_TRUE(listener.Hooked()) << "no WinEvent hook";
    Start(program_);
    const HWND unit = session_.Unit();
    const HWND wizard = session_.Wizard();
    EXPECT_EQ(UnitVersion(), 104);
    WalkToConnectPage();
    const wchar_t letter = UnitLetter();

    // The connect page follows the unit: Next only while it is plugged in.
    ClickUnit(kVirtualUnplug);
    ExpectPage("connect, unit unplugged", 2, PageWording(114), Shown::UpperWithPicture, false);
    ClickUnit(kVirtualPlug);
    ExpectPage("connect, unit plugged in again", 2, PageWording(114), Shown::UpperWithPicture, true);

    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("connection checked", 4, PageWording(118), Shown::MessageBox, true);

    // A window open on the drive: the eject after the firmware is refused, and Next retries.
    ClickUnit(kVirtualOpenWindow);
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("firmware written, eject refused", 6, WithDrive(120, letter), Shown::MessageBox, true);
    ExpectVolumeHas("firmware written", true, -1);
    const int ejectsBeforeRetry = EjectRequests();
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("eject refused again", 6, WithDrive(120, letter), Shown::MessageBox, true);
    EXPECT_EQ(EjectRequests(), ejectsBeforeRetry + 1);
    ClickUnit(kVirtualOpenWindow);
    session_.Click(session_.Wizard(), IDOK);
    // The removal broadcast of the eject takes Next away again.
    ExpectPage("firmware ejected", 7, PageWording(121), Shown::UpperWithPicture, false);
    EXPECT_EQ(session_.UnitValue(kVirtualValuePlugged), L"ejected");
    ExpectNextDoesNothing("step 7");

    // First re-plugging: the unit takes the firmware but still reports its old version.
    ClickUnit(kVirtualPlug);
    ExpectPage("ready for the data", 8, PageWording(149), Shown::MessageBox, true);
    EXPECT_EQ(UnitVersion(), 104);

    // No window open this time: the data transfer's own eject is accepted, and the worker
    // moves the wizard on to the re-plug page by itself.
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("data written and ejected", 11, PageWording(150), Shown::UpperWithPicture, false);
    EXPECT_EQ(session_.UnitValue(kVirtualValuePlugged), L"ejected");
    ExpectVolumeHas("data written", true, facts.fileCount - 1);
    ExpectNextDoesNothing("step 11");

    // Second re-plugging: the unit installs the update, the program checks it and cleans up.
    ClickUnit(kVirtualPlug);
    ExpectPage("update completed", 11, PageWording(122), Shown::MessageBox, false);
    EXPECT_EQ(UnitVersion(), packageVersion);
    ExpectVolumeHas("after the completion check", false, -1);
    // The hook hears the last page a moment after the page is on the screen.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<Announcement> seen = listener.Seen();
            return !seen.empty() && seen.back().object.value == walked_.back();
        },
        kPageTimeoutMs))
        << "the last page was not announced";
    ExpectEveryPageAnnounced(listener.Seen(), wizard, walked_);

    // Another product of the maker (its arrival at step 11 only runs the completion check once
    // more), then the unit taken away: the presence check meets the other product, warns, and
    // the program ends by itself.
    session_.Click(unit, kVirtualOtherProduct);
    session_.PostClick(unit, kVirtualUnplug);
    const HWND box = session_.WaitForMessageBox(kPageTimeoutMs);
    ASSERT_NE(box, nullptr) << "no warning about the other product";
    EXPECT_EQ(DemoSession::MessageBoxText(box), PageWording(129));
    DemoSession::Answer(box, IDOK);
    DWORD exitCode = 1;
    EXPECT_TRUE(session_.WaitForExit(kPageTimeoutMs, exitCode)) << "the program did not end after the warning";
    EXPECT_EQ(exitCode, 0u);

    // The log tells the same road, in order.
    std::string problem;
    const std::vector<std::wstring> lines = LogLines(LogFolder() + L"\\demo.log", problem);
    EXPECT_EQ(problem, "");
    const std::wstring drive(1, letter);
    const std::wstring pv = std::to_wstring(packageVersion);
    const std::wstring refused = L"eject drive=" + drive +
                                 L" result=1 configResult=23 vetoType=5 vetoTypeName=OutstandingOpen "
                                 L"vetoName=\"STORAGE\\\\VOLUME\\\\_??_USBSTOR#DISK&VEN_QVR&PROD_QVR-482TN&REV_0104#";
    const std::vector<std::wstring> road = {
        L"start program=1.0.6.1 windows=\"",
        L"package flags=\"" + facts.flags + L"\" version=\"" + facts.version + L"\"",
        L"page step=0 message=102",
        L"page step=1 message=127",
        L"page step=2 message=114",
        L"worker start worker=connection step=3",
        L"drive letter=" + drive + L" result=1 hardwareId=\"USB\\\\VID_5E3C&PID_0482",
        L"versions check=connection device=104 package=" + pv + L" passes=yes",
        L"page step=4 message=118",
        L"worker start worker=firmware step=5",
        L"versions check=firmware device=104 package=" + pv + L" passes=yes",
        refused,
        L"page step=6 message=120",
        refused,
        L"eject drive=" + drive + L" result=0",
        L"page step=7 message=121",
        L"device change event=arrival step=7",
        L"notification code=22 value=0",
        L"page step=8 message=149",
        L"worker start worker=data step=9",
        L"versions check=data device=104 package=" + pv + L" passes=yes",
        L"eject drive=" + drive + L" result=0",
        L"page step=11 message=150",
        L"device change event=arrival step=11",
        L"notification code=6 value=0",
        L"worker start worker=completion step=11",
        L"versions check=completion device=" + pv + L" package=" + pv + L" passes=yes",
        L"notification code=7 value=0",
        L"page step=11 message=122",
        L"another product of the maker attached step=11",
        L"end result=1",
    };
    EXPECT_EQ(Utf8(MissingInOrder(lines, road)), "") << "lines of the log: " << lines.size();
    EXPECT_TRUE(lines.empty() || lines.back() == L"end result=1") << Utf8(lines.empty() ? L"" : lines.back());
}

TEST_F(DemoEndToEndTest, SiblingModelThenFullVolumeStopTheUpdate)
{
    Start(program_);
    const HWND unit = session_.Unit();
    WalkToConnectPage();
    const wchar_t letter = UnitLetter();

    // The sibling model carries the unit's USB identity: the connect page takes it, the
    // connection check does not.
    session_.Click(unit, kVirtualSibling);
    ExpectPage("sibling connected", 2, PageWording(114), Shown::UpperWithPicture, true);
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("sibling refused", 2, PageWording(128), Shown::MessageBox, true);

    session_.Click(unit, kVirtualSibling);
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("connection checked", 4, PageWording(118), Shown::MessageBox, true);

    session_.Click(unit, kVirtualLowFreeSpace);
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("volume full", 5, WithDrive(125, letter), Shown::MessageBox, false);
    ExpectVolumeHas("volume full", false, -1);
    EXPECT_EQ(EjectRequests(), 0);
    ExpectNextDoesNothing("step 5 after the size test");
    ExitWithConfirmation();
}

// The unit's volume refuses the firmware transfer in the ways the window can switch on: each
// stops the transfer on its own page, with Next taken away and nothing ejected.
TEST_F(DemoEndToEndTest, VolumeFaultsStopTheFirmwareTransfer)
{
    struct Case {
        const char* name;
        int control;       // the unit's check box
        bool oldFirmware;  // a firmware file of an earlier update lies on the volume
        int step;
        unsigned message;
        bool withDrive;    // the message names the unit's drive
    };
    const Case cases[] = {
        {"write-protected, old firmware file on the volume", kVirtualWriteProtected, true, 5, 130, false},
        {"write-protected, empty volume", kVirtualWriteProtected, false, 5, 126, true},
        {"drive unreadable", kVirtualDriveUnreadable, false, 12, 124, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.Kill();
        RemoveTree(base_);
        Start(program_);
        WalkToConnectPage();
        const wchar_t letter = UnitLetter();
        session_.Click(session_.Wizard(), IDOK);
        ExpectPage("connection checked", 4, PageWording(118), Shown::MessageBox, true);

        const std::string oldContents = "firmware of an earlier update";
        if (c.oldFirmware) {
            HANDLE file = CreateFileW((UnitFolder() + L"\\QVR482TN.XFW").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(file, oldContents.data(), static_cast<DWORD>(oldContents.size()), &written, nullptr);
            CloseHandle(file);
        }
        session_.Click(session_.Unit(), c.control);
        session_.Click(session_.Wizard(), IDOK);
        ExpectPage(c.name, c.step, c.withDrive ? WithDrive(c.message, letter) : PageWording(c.message),
                   Shown::MessageBox, false);
        // The volume holds what it held before: an old file stays as it was, no new one came.
        ExpectVolumeHas(c.name, c.oldFirmware, -1);
        if (c.oldFirmware) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            ASSERT_TRUE(GetFileAttributesExW((UnitFolder() + L"\\QVR482TN.XFW").c_str(), GetFileExInfoStandard,
                                             &data));
            EXPECT_EQ(data.nFileSizeLow, oldContents.size()) << "the old firmware file was overwritten";
        }
        EXPECT_EQ(EjectRequests(), 0);
        ExpectNextDoesNothing(c.name);
        ExitWithConfirmation();
    }
}

// A unit that keeps its old version through both re-pluggings: the completion check says the
// update did not take effect and leaves the update files where they are. Re-plugged once more,
// now taking the update but write-protected, the update is complete but its files stay.
TEST_F(DemoEndToEndTest, UpdateThatDidNotTakeEffectThenFilesThatCannotBeRemoved)
{
    const PackageFacts facts = ReadFacts(program_);
    const int packageVersion = PackageVersionNumber(facts.version);
    Start(program_);
    const HWND unit = session_.Unit();
    WalkToConnectPage();
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("connection checked", 4, PageWording(118), Shown::MessageBox, true);
    session_.Click(unit, kVirtualKeepsOldVersion);

    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("firmware ejected", 7, PageWording(121), Shown::UpperWithPicture, false);
    session_.Click(unit, kVirtualPlug);
    ExpectPage("ready for the data", 8, PageWording(149), Shown::MessageBox, true);
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("data written and ejected", 11, PageWording(150), Shown::UpperWithPicture, false);
    session_.Click(unit, kVirtualPlug);
    ExpectPage("update did not take effect", 11, PageWording(123), Shown::MessageBox, false);
    EXPECT_EQ(UnitVersion(), 104);
    ExpectVolumeHas("after the failed completion check", true, facts.fileCount - 1);
    ExpectNextDoesNothing("step 11 after the failed completion check");

    session_.Click(unit, kVirtualKeepsOldVersion);
    session_.Click(unit, kVirtualWriteProtected);
    session_.Click(unit, kVirtualReplug);
    ExpectPage("update files not removable", 11, PageWording(148), Shown::MessageBox, false);
    EXPECT_EQ(UnitVersion(), packageVersion);
    ExpectVolumeHas("write-protected after the update", true, facts.fileCount - 1);
    ExitWithConfirmation();
}

TEST_F(DemoEndToEndTest, UnitAlreadyAtThePackageVersionIsRefused)
{
    const int packageVersion = PackageVersionNumber(ReadFacts(program_).version);
    Start(program_, L"--unit-version " + std::to_wstring(packageVersion));
    WalkToConnectPage();
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("same version", 3, PageWording(132), Shown::MessageBox, false);
    ExpectNextDoesNothing("step 3 after the version test");
    ExpectVolumeHas("same version", false, -1);
    ExitWithConfirmation();
}

TEST_F(DemoEndToEndTest, SecondDemoHandsOverAndAutoPlayStaysCancelled)
{
    Start(program_);
    const UINT queryCancelAutoPlay = RegisterWindowMessageW(L"QueryCancelAutoPlay");
    ExpectPage("introduction", 0, IntroductionText(ReadFacts(program_)), Shown::MessageBox, true);
    EXPECT_EQ(SendMessageW(session_.Wizard(), queryCancelAutoPlay, 0, 0), TRUE) << "step 0";
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("terms", 1, PageWording(127), Shown::MessageBox, false);

    // A second demo with the same options ends by itself and shows nothing.
    std::wstring commandLine = L"\"" + program_ + L"\" --base \"" + base_ + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION second{};
    ASSERT_TRUE(CreateProcessW(program_.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &second));
    CloseHandle(second.hThread);
    // Generous: in the emulated i386 PC a Wine process alone takes seconds to start.
    const auto started = GetTickCount();
    const bool ended = WaitForSingleObject(second.hProcess, 30000) == WAIT_OBJECT_0;
    std::printf("the second demo ended after %lu ms\n", static_cast<unsigned long>(GetTickCount() - started));
    if (!ended) {
        TerminateProcess(second.hProcess, 1);
        WaitForSingleObject(second.hProcess, 5000);
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(second.hProcess, &exitCode);
    CloseHandle(second.hProcess);
    EXPECT_TRUE(ended) << "the second demo did not end";
    EXPECT_EQ(exitCode, 0u);

    ExpectPage("terms after the second start", 1, PageWording(127), Shown::MessageBox, false);
    session_.Click(session_.Wizard(), IDC_RADIO_AGREE);
    session_.Click(session_.Wizard(), IDOK);
    ExpectPage("connect", 2, PageWording(114), Shown::UpperWithPicture, true);
    EXPECT_EQ(SendMessageW(session_.Wizard(), queryCancelAutoPlay, 0, 0), TRUE) << "step 2";
    ExitWithConfirmation();
}

TEST_F(DemoEndToEndTest, DamagedPackageShowsTheErrorOnTheFirstPage)
{
    // A copy of the demo whose trailer digest no longer matches its record table.
    damagedCopy_ = TempFolder() + L"\\qvr_e2e_damaged_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(CopyFileW(program_.c_str(), damagedCopy_.c_str(), FALSE));
    HANDLE file = CreateFileW(damagedCopy_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    LARGE_INTEGER digestStart{};
    digestStart.QuadPart = size.QuadPart - 40;
    SetFilePointerEx(file, digestStart, nullptr, FILE_BEGIN);
    char first = 0;
    DWORD done = 0;
    ReadFile(file, &first, 1, &done, nullptr);
    const char damaged = first == 'x' ? 'y' : 'x';  // never a hexadecimal digit
    SetFilePointerEx(file, digestStart, nullptr, FILE_BEGIN);
    ASSERT_TRUE(WriteFile(file, &damaged, 1, &done, nullptr));
    CloseHandle(file);

    Start(damagedCopy_);
    std::wstring expected = PageWording(112);
    ReplaceAll(expected, L"%d", L"109");
    ExpectPage("damaged package", 0, expected, Shown::MessageBox, false);
    const WizardPage page = session_.Page();
    EXPECT_FALSE(page.agreeEnabled);
    ExitWithConfirmation();
}

// The signed demo with one byte of its firmware record changed: the package still reads (its
// digest does not cover the record's bytes), the signature does not. The refusal shows on the
// first page, and Next's command sent to the wizard past its disabled Next (as Enter or another
// program may send it) leaves it there: no transfer starts, not a single file reaches the unit.
TEST_F(DemoEndToEndTest, SignedDemoWithAChangedRecordByteWritesNothing)
{
    const std::wstring signedDemo = WindowsPath(EnvironmentValue(L"QVR_SIGNED_DEMO_EXE"));
    if (signedDemo.empty()) {
        GTEST_SKIP() << "QVR_SIGNED_DEMO_EXE does not name the signed demo";
    }
    damagedCopy_ = TempFolder() + L"\\qvr_e2e_signed_damaged_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(MakeSignedCopy(signedDemo, SignedCopyChange::RecordByte, damagedCopy_));
    DeleteFileW((LogFolder() + L"\\demo.log").c_str());
    DeleteFileW((LogFolder() + L"\\demo.1.log").c_str());

    Start(damagedCopy_);
    std::wstring refusal = PageWording(112);
    ReplaceAll(refusal, L"%d", L"116");
    ExpectPage("refused on the first page", 0, refusal, Shown::MessageBox, false);
    EXPECT_FALSE(session_.Page().agreeEnabled);

    const HWND wizard = session_.Wizard();
    for (int command = 1; command <= 4; ++command) {
        SendMessageW(wizard, WM_COMMAND, IDOK, 0);
    }
    // A re-plug of the unit changes nothing on the first page either.
    session_.Click(session_.Unit(), kVirtualReplug);
    Sleep(300);
    ExpectPage("still refused on the first page", 0, refusal, Shown::MessageBox, false);
    EXPECT_TRUE(Names(UnitFolder()).empty()) << "a file reached the unit: " << Utf8(Names(UnitFolder()).front());
    EXPECT_EQ(EjectRequests(), 0);
    ExitWithConfirmation();

    std::string problem;
    const std::vector<std::wstring> lines = LogLines(LogFolder() + L"\\demo.log", problem);
    EXPECT_EQ(problem, "");
    const std::vector<std::wstring> road = {
        L"worker start worker=signature step=0",
        L"notification code=10 value=116",
        L"page step=0 message=112",
        L"exit confirmed step=0",
    };
    EXPECT_EQ(Utf8(MissingInOrder(lines, road)), "");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::wstring& line) { return line.rfind(L"worker start", 0) == 0; }),
              1)
        << "a worker besides the signature check started";
    const auto refused = std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
        return line.rfind(L"signature refused reason=bad-digest code=116 status=0x80096010", 0) == 0;
    });
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::wstring& line) { return line.rfind(L"versions check=firmware", 0) == 0; }))
        << "the firmware transfer went on to the unit";
}

}  // namespace
