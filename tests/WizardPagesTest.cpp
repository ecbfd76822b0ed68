// The wizard's start, its pages by step and its buttons, on the headless window.
#include <string>
#include <vector>

#include "WizardFixture.h"
#include "app/CQVR207App.h"

namespace {

const std::wstring kJisLine = Wording(133);
const std::wstring kFirmwareLine = Wording(134);

std::wstring IntroductionText(const std::wstring& version, const std::wstring& line1, const std::wstring& line2)
{
    // Each placeholder of the wording filled once, in place: what fills one is never read as
    // another (a version text "%DATA1" stays as it is).
    const std::wstring wording = Wording(102);
    const size_t ver = wording.find(L"%VER");
    const size_t data1 = wording.find(L"%DATA1");
    const size_t data2 = wording.find(L"%DATA2");
    if (ver == std::wstring::npos || data1 == std::wstring::npos || data2 == std::wstring::npos || !(ver < data1 && data1 < data2)) {
        return L"(message 102 lacks its placeholders)";
    }
    return wording.substr(0, ver) + version + wording.substr(ver + 4, data1 - ver - 4) + line1 +
           wording.substr(data1 + 6, data2 - data1 - 6) + line2 + wording.substr(data2 + 6);
}

using WizardStart = WizardFixture;

TEST_F(WizardStart, InitialisationComposesTheIntroductionPage)
{
    Open();
    EXPECT_EQ(dialog->Step(), 0);
    const PageView view = View();
    EXPECT_TRUE(view.messageVisible);
    EXPECT_FALSE(view.upperVisible);
    EXPECT_FALSE(view.pictureVisible);
    EXPECT_FALSE(view.agreeVisible);
    EXPECT_TRUE(view.nextEnabled);
    EXPECT_EQ(window->InvalidateCount(), 1);
    // The program's icon is the window's icon and the minimised window's drag image.
    EXPECT_EQ(host.IconsLoaded(), std::vector<unsigned>{IDR_MAINFRAME});
    EXPECT_EQ(window->Icons(), HeadlessDialogHost::IconToken(IDR_MAINFRAME));
    EXPECT_EQ(window->Send(kMsgQueryDragIcon), reinterpret_cast<intptr_t>(HeadlessDialogHost::IconToken(IDR_MAINFRAME)));
}

TEST_F(WizardStart, AboutItemJoinsTheSystemMenuOnlyWithAText)
{
    struct Case {
        const char* name;
        bool hasSystemMenu;
        const wchar_t* aboutText;  // null: the catalogue's text
        bool itemAdded;
    };
    const Case cases[] = {
        {"catalogue text", true, nullptr, true},
        {"empty text", true, L"", false},
        {"no system menu", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog = std::make_unique<CQVR207Dlg>(host, services);
        window = std::make_unique<HeadlessWindow>(*dialog);
        window->SetHasSystemMenu(c.hasSystemMenu);
        if (c.aboutText != nullptr) {
            window->OverrideMessage(IDS_ABOUTBOX, c.aboutText);
        }
        EXPECT_TRUE(window->Open());
        if (c.itemAdded) {
            ASSERT_EQ(window->SystemMenu().size(), 1u);
            EXPECT_EQ(window->SystemMenu()[0].commandId, 0x0010u);
            EXPECT_EQ(window->SystemMenu()[0].text, L"バージョン情報 QVR-482TNバージョンアッププログラム(&A)...");
        } else {
            EXPECT_TRUE(window->SystemMenu().empty());
        }
        window.reset();
        dialog.reset();
    }
}

TEST_F(WizardStart, SystemCommandsOpenTheAboutBoxOnlyForItsItem)
{
    struct Case {
        unsigned command;
        bool about;
    };
    const Case cases[] = {{0x0010, true}, {0x001F, true}, {0x0020, false}, {0x0000, false},
                          {0xF060, false}, {0xF020, false}, {0xF010, false}};
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const size_t before = window->ChildrenRun().size();
        bool defaultHandling = false;
        window->Send(kMsgSysCommand, c.command, 0, &defaultHandling);
        EXPECT_EQ(window->ChildrenRun().size() - before, c.about ? 1u : 0u);
        if (c.about) {
            EXPECT_EQ(window->ChildrenRun().back(), static_cast<unsigned>(IDD_ABOUTBOX));
        }
        EXPECT_EQ(defaultHandling, !c.about);
    }
    EXPECT_TRUE(window->EndResults().empty()) << "closing the About box must not end the wizard";
}

TEST_F(WizardStart, MinimisedWindowPaintsTheIconCentred)
{
    struct Case {
        bool minimised;
        WindowSize client;
        WindowSize icon;
        int x;
        int y;
    };
    const Case cases[] = {
        {true, {434, 382}, {32, 32}, 201, 175},
        {true, {160, 28}, {32, 32}, 64, -1},
        {true, {33, 32}, {32, 32}, 1, 0},
        {true, {0, 0}, {48, 48}, -23, -23},
        {false, {434, 382}, {32, 32}, 0, 0},
    };
    Open();
    for (const Case& c : cases) {
        window->SetMinimized(c.minimised);
        window->SetClientSize(c.client);
        window->SetSystemIconSize(c.icon);
        const size_t before = window->PaintedIcons().size();
        bool defaultHandling = false;
        window->Send(kMsgPaint, 0, 0, &defaultHandling);
        EXPECT_EQ(defaultHandling, !c.minimised);
        if (!c.minimised) {
            EXPECT_EQ(window->PaintedIcons().size(), before);
            continue;
        }
        ASSERT_EQ(window->PaintedIcons().size(), before + 1);
        const auto& painted = window->PaintedIcons().back();
        EXPECT_EQ(painted.x, c.x);
        EXPECT_EQ(painted.y, c.y);
        EXPECT_EQ(painted.icon, HeadlessDialogHost::IconToken(IDR_MAINFRAME));
    }
}

TEST_F(WizardStart, ApplicationRunsTheDialogAndEndsAfterIt)
{
    host.whileOpen = [](HeadlessWindow& open) {
        EXPECT_EQ(open.Text(IDC_EDIT_MESSAGE).rfind(L"QVR-482TN のバージョンアップを行います。", 0), 0u);
        open.QueueAnswer(kIdOk);
        open.Click(kIdCancel);
    };
    CQVR207App app(host, services);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(host.CommonControls(), std::vector<uint32_t>{0xFF});
    EXPECT_EQ(host.RegistryKeyName(), L"アプリケーション ウィザードで生成されたローカル アプリケーション");
    EXPECT_EQ(host.IconsLoaded(), std::vector<unsigned>{IDR_MAINFRAME});
}

using WizardIntroduction = WizardFixture;

TEST_F(WizardIntroduction, ShowsTheVersionAndTheChangeLinesOfTheFlags)
{
    struct Case {
        const char* flags;
        const char* version;
        std::wstring expectedVersion;
        std::wstring line1;
        std::wstring line2;
    };
    const Case cases[] = {
        {"3", "1.05", L"1.05", kJisLine, kFirmwareLine},
        {"1", "1.05", L"1.05", kJisLine, L""},
        {"2", "1.05", L"1.05", L"", kFirmwareLine},
        {"0", "1.05", L"1.05", L"", L""},
        {"4", "1.05", L"1.05", L"", L""},
        {"7", "1.05", L"1.05", kJisLine, kFirmwareLine},
        {"", "1.05", L"1.05", L"", L""},
        {"abc", "1.05", L"1.05", L"", L""},
        {" 3", "1.05", L"1.05", kJisLine, kFirmwareLine},
        {"1x", "1.05", L"1.05", kJisLine, L""},
        {"-1", "1.05", L"1.05", kJisLine, kFirmwareLine},
        // The version text is shown as the package holds it.
        {"3", "2.00 beta", L"2.00 beta", kJisLine, kFirmwareLine},
        {"3", "", L"", kJisLine, kFirmwareLine},
        {"0", "%DATA1", L"%DATA1", L"", L""},
        {"3", "1.05 %VER", L"1.05 %VER", kJisLine, kFirmwareLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("flags '") + c.flags + "', version '" + c.version + "'");
        TestPackage testPackage;
        testPackage.flags = c.flags;
        testPackage.version = c.version;
        package.SetProgramFile(MakeProgramWithPackage(testPackage));
        Open();
        EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), IntroductionText(c.expectedVersion, c.line1, c.line2));
        EXPECT_TRUE(window->Visible(IDC_EDIT_MESSAGE));
        EXPECT_FALSE(window->Visible(IDC_EDIT_UPPER));
        EXPECT_TRUE(window->Enabled(kIdOk));
        window.reset();
        dialog.reset();
    }
}

TEST_F(WizardIntroduction, PackageErrorsGiveTheErrorPageWithoutRepaint)
{
    struct Case {
        const char* name;
        void (*damage)(MemoryPackagePlatform&);
        const wchar_t* code;
    };
    const Case cases[] = {
        {"program file cannot be opened", [](MemoryPackagePlatform& p) { p.SetOpenFails(true); }, L"101"},
        {"digest does not match",
         [](MemoryPackagePlatform& p) {
             std::vector<uint8_t> file = p.ProgramFile();
             file[file.size() - 40] ^= 0x01;
             p.SetProgramFile(file);
         },
         L"109"},
        // Record 0 reads; the version record is missing.
        {"no version record",
         [](MemoryPackagePlatform& p) { p.SetProgramFile(MakeProgramWithRecords({BytesOf("3")})); }, L"110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        package.SetOpenFails(false);
        package.SetProgramFile(MakeProgramWithPackage(TestPackage{}));
        c.damage(package);
        dialog = std::make_unique<CQVR207Dlg>(host, services);
        window = std::make_unique<HeadlessWindow>(*dialog);
        window->Open();
        // The page is left to the notification the composition posts.
        EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), L"");
        window->Pump();
        EXPECT_EQ(window->HandledProgressCodes(), std::vector<unsigned>{10});
        EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE),
                  std::wstring(L"更新データを処理する際にエラーが発生しました。（コード ") + c.code + L"）");
        EXPECT_TRUE(window->Visible(IDC_EDIT_MESSAGE));
        EXPECT_FALSE(window->Visible(IDC_EDIT_UPPER));
        EXPECT_FALSE(window->Enabled(kIdOk));
        EXPECT_FALSE(window->Enabled(IDC_RADIO_AGREE));
        EXPECT_EQ(window->InvalidateCount(), 0);
        EXPECT_EQ(dialog->Step(), 0);
        window.reset();
        dialog.reset();
    }
}

using WizardTerms = WizardFixture;

TEST_F(WizardTerms, NextWaitsForTheCheckedAgreeButton)
{
    Open();
    window->Click(kIdOk);
    EXPECT_EQ(dialog->Step(), 1);
    EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), Catalogue(127));  // the terms: our own wording
    EXPECT_TRUE(window->Visible(IDC_EDIT_MESSAGE));
    EXPECT_FALSE(window->Visible(IDC_EDIT_UPPER));
    EXPECT_TRUE(window->Visible(IDC_RADIO_AGREE));
    EXPECT_FALSE(window->Visible(IDC_PICTURE));
    EXPECT_FALSE(window->Enabled(kIdOk));

    // The click notification alone does not enable Next: the button must report itself checked.
    window->Command(IDC_RADIO_AGREE);
    EXPECT_FALSE(window->Enabled(kIdOk));
    window->Click(kIdOk);
    EXPECT_EQ(dialog->Step(), 1) << "a disabled Next cannot be clicked";

    window->Click(IDC_RADIO_AGREE);
    EXPECT_TRUE(window->Enabled(kIdOk));
    window->Click(IDC_RADIO_AGREE);
    EXPECT_TRUE(window->Enabled(kIdOk));
    EXPECT_EQ(dialog->Step(), 1);
}

TEST_F(WizardTerms, ConnectPageEnablesNextWhileTheUnitIsPresent)
{
    struct Case {
        const char* name;
        bool unitPresent;
    };
    for (const Case& c : {Case{"unit present", true}, Case{"nothing attached", false}}) {
        SCOPED_TRACE(c.name);
        FakeDeviceTree::UnitId unit = tree.AddUnit(L'E');
        if (!c.unitPresent) {
            tree.Unplug(unit);
        }
        OpenAtConnectPage();
        const PageView view = View();
        EXPECT_EQ(view.step, 2);
        EXPECT_EQ(view.upper, Wording(114));
        EXPECT_TRUE(view.upperVisible);
        EXPECT_FALSE(view.messageVisible);
        EXPECT_TRUE(view.pictureVisible);
        EXPECT_EQ(view.bitmap, static_cast<unsigned>(IDB_CONNECT));
        EXPECT_FALSE(view.agreeVisible);
        EXPECT_EQ(view.nextEnabled, c.unitPresent);
        window.reset();
        dialog.reset();
        tree.Unplug(unit);
    }
}

using WizardNext = WizardFixture;

TEST_F(WizardNext, DoesNothingAtTheStepsWhereNoNextIsOffered)
{
    OpenAtConnectPage();
    for (int step : {3, 5, 7, 9, 11, 12}) {
        SCOPED_TRACE(step);
        dialog->SetStep(step);
        window->EnableControl(kIdOk, true);
        const PageView before = View();
        window->Click(kIdOk);
        EXPECT_EQ(View(), before);
        EXPECT_FALSE(dialog->HasRunningWorkers());
        EXPECT_TRUE(window->Queued().empty());
        EXPECT_TRUE(window->MessageBoxes().empty());
        EXPECT_TRUE(tree.EjectRequests().empty());
    }
}

TEST_F(WizardNext, RetriesTheEjectUntilItIsAccepted)
{
    struct Case {
        int step;
        int nextStep;
        unsigned replugText;
    };
    for (const Case& c : {Case{6, 7, 121}, Case{10, 11, 150}}) {
        SCOPED_TRACE(c.step);
        const FakeDeviceTree::UnitId unit = tree.AddUnit(L'F');
        tree.SetEjectRefused(unit, true);
        Open();
        dialog->SetDrive(L'F');
        dialog->SetStep(c.step);
        dialog->ShowStepPage();
        const PageView closeWindowPage = View();
        const size_t ejectsBefore = tree.EjectRequests().size();
        EXPECT_EQ(closeWindowPage.message, WithReplaced(Wording(120), L"%DRIVE%", L"F"));
        EXPECT_NE(closeWindowPage.message.find(L"F ドライブ のウィンドウを閉じて"), std::wstring::npos);
        EXPECT_TRUE(closeWindowPage.messageVisible);
        EXPECT_FALSE(closeWindowPage.upperVisible);
        EXPECT_FALSE(closeWindowPage.pictureVisible);
        EXPECT_FALSE(closeWindowPage.agreeVisible);

        for (int attempt = 1; attempt <= 2; ++attempt) {
            window->Click(kIdOk);
            EXPECT_EQ(View(), closeWindowPage) << "a refused eject keeps the page, attempt " << attempt;
            EXPECT_EQ(tree.EjectRequests().size(), ejectsBefore + static_cast<size_t>(attempt));
        }
        tree.SetEjectRefused(unit, false);
        window->Click(kIdOk);
        const PageView replug = View();
        EXPECT_EQ(replug.step, c.nextStep);
        EXPECT_EQ(replug.upper, Wording(c.replugText));
        EXPECT_TRUE(replug.upperVisible);
        EXPECT_FALSE(replug.messageVisible);
        EXPECT_TRUE(replug.pictureVisible);
        EXPECT_EQ(replug.bitmap, static_cast<unsigned>(IDB_REPLUG));
        EXPECT_TRUE(replug.nextEnabled);
        window.reset();
        dialog.reset();
        tree.Unplug(unit);
    }
}

TEST_F(WizardNext, StartsTheWorkerOfTheStepAfterMovingOn)
{
    struct Case {
        int step;
        int nextStep;
        unsigned firstNotification;  // shows which procedure runs
    };
    for (const Case& c : {Case{2, 3, 0}, Case{4, 5, 5}, Case{8, 9, 23}}) {
        SCOPED_TRACE(c.step);
        OpenAtConnectPage();
        dialog->SetStep(c.step);
        window->EnableControl(kIdOk, true);
        window->Click(kIdOk);
        EXPECT_EQ(dialog->Step(), c.nextStep);
        EXPECT_TRUE(dialog->HasRunningWorkers());
        ASSERT_TRUE(FinishWorkers());
        const std::vector<unsigned> codes = window->HandledProgressCodes();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), c.firstNotification);
        window.reset();
        dialog.reset();
    }
}

TEST_F(WizardNext, StepPagesWithoutCompositionOnlyHideThePicture)
{
    OpenAtConnectPage();
    for (int step : {3, 4, 5, 8, 9, 12}) {
        SCOPED_TRACE(step);
        dialog->SetStep(2);
        dialog->ShowStepPage();
        PageView expected = View();
        ASSERT_TRUE(expected.pictureVisible);
        dialog->SetStep(step);
        const int invalidates = window->InvalidateCount();
        dialog->ShowStepPage();
        expected.pictureVisible = false;
        expected.step = step;
        EXPECT_EQ(View(), expected);
        EXPECT_EQ(window->InvalidateCount(), invalidates + 1);
    }
}

using WizardExit = WizardFixture;

TEST_F(WizardExit, AsksAndEndsOnlyOnOk)
{
    struct Case {
        int answer;
        std::vector<int> endResults;
    };
    for (const Case& c : {Case{kIdCancel, {}}, Case{kIdOk, {kIdCancel}}}) {
        SCOPED_TRACE(c.answer);
        OpenAtConnectPage();
        const PageView before = View();
        window->QueueAnswer(c.answer);
        window->Click(kIdCancel);
        ASSERT_EQ(window->MessageBoxes().size(), 1u);
        EXPECT_EQ(window->MessageBoxes()[0].text, L"終了しますか？");
        EXPECT_EQ(window->MessageBoxes()[0].caption, L"QVR-482TNバージョンアッププログラム");
        EXPECT_EQ(window->MessageBoxes()[0].buttons, MessageBoxButtons::OkCancel);
        EXPECT_EQ(window->EndResults(), c.endResults);
        EXPECT_EQ(View(), before);
        window.reset();
        dialog.reset();
    }
}

}  // namespace
