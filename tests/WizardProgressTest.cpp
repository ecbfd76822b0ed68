// The workers' notifications, code by code: what each does to the page, the buttons and the
// step, whatever the step and the buttons were.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WizardFixture.h"

namespace {

using WizardProgress = WizardFixture;

// One row of the table below. The optionals separate "must become this" from "must stay as it
// was", so a row names only what its code changes, and the test fills the rest from the state
// before the post.
struct ProgressCase {
    unsigned code;
    int32_t value;
    // Text of the message box, shown, with the upper text box hidden; none: the page stays.
    std::optional<std::wstring> message;
    std::optional<bool> next;   // none: Next keeps its state
    std::optional<bool> agree;  // none: the agree button keeps its state
    std::optional<int> step;    // none: the step stays
};

// Takes the number as text already written out, so the expected wording does not depend on any
// number formatting, for instance for -5 or -2147483648.
std::wstring ErrorText(const wchar_t* value)
{
    return std::wstring(L"更新データを処理する際にエラーが発生しました。（コード ") + value + L"）";
}

TEST_F(WizardProgress, EachCodeChangesThePageAsListed)
{
    // Converts to an empty optional of each column's type, so one word serves for text, buttons
    // and step.
    const std::nullopt_t same = std::nullopt;
    // The letter E here has to match the SetDriveText call below, because the page is compared
    // with the whole text.
    const std::wstring drive124 = WithReplaced(Catalogue(124), L"%DRIVE%", L"E");
    const std::wstring drive125 = WithReplaced(Catalogue(125), L"%DRIVE%", L"E");
    const std::wstring drive126 = WithReplaced(Catalogue(126), L"%DRIVE%", L"E");
    // Codes 10, 17 and 19 put their value into the text, and the INT32 limits show that sign and
    // full width survive the post. Codes 20 and 21 also carry a value, but their expected text is
    // the plain catalogue entry. 0x7FFF stands for a code with no text, button or step change.
    const ProgressCase cases[] = {
        {0, 0, Catalogue(115), same, same, same},
        {1, 0, same, same, same, same},
        {2, 0, same, same, same, same},
        {3, 0, same, same, same, same},
        {4, 0, Catalogue(118), same, same, same},
        {5, 0, Catalogue(119), same, same, same},
        {7, 0, Catalogue(122), same, same, same},
        {8, 0, Catalogue(123), same, same, same},
        {9, 0, Catalogue(116), true, same, 2},  // the unit is attached: Next at once
        {10, 109, ErrorText(L"109"), false, false, same},
        {10, -5, ErrorText(L"-5"), false, false, same},
        {11, 0, Catalogue(116), true, same, 8},
        {12, 0, Catalogue(128), same, same, 2},
        {13, 0, Catalogue(132), false, same, same},
        {14, 0, drive124, false, same, 12},
        {15, 0, drive125, false, same, same},
        {16, 0, drive126, false, same, same},
        {17, 115, ErrorText(L"115"), false, false, same},
        {17, INT32_MAX, ErrorText(L"2147483647"), false, false, same},
        {18, 0, same, same, same, same},
        {19, 101, ErrorText(L"101"), false, false, same},
        {19, INT32_MIN, ErrorText(L"-2147483648"), false, false, same},
        {20, 2, Catalogue(130), same, same, same},
        {21, 5, Catalogue(148), same, same, same},
        {22, 0, Catalogue(149), true, same, 8},
        {23, 0, Catalogue(151), same, same, same},
        {24, 0, same, same, same, same},
        {0x7FFF, 0, same, same, same, same},
    };
    // The drive pages read the drive text a worker set before it posted.
    ASSERT_NE(drive124.find(L"E ドライブに正しくアクセスできません"), std::wstring::npos);
    // Checks the expected texts themselves: without the letter in them, the comparisons below
    // could pass on a page that names no drive.
    ASSERT_NE(drive125.find(L"E ドライブに空き容量"), std::wstring::npos);
    ASSERT_NE(drive126.find(L"E ドライブのファイルアクセス"), std::wstring::npos);

    // The unit has to be present for codes 9 and 11, whose rows expect Next to be enabled.
    tree.AddUnit(L'E');
    OpenAtConnectPage();
    dialog->SetDriveText(L'E');
    for (const ProgressCase& c : cases) {
        // Both states are needed to tell "keeps its state" from "is set": with only true, a code
        // that enables Next would look like one that leaves it alone.
        for (const bool buttonsBefore : {true, false}) {
            // Neither 5 nor 11 is a step that any row expects as a result, so every expected step
            // change is visible.
            for (const int stepBefore : {5, 11}) {
                SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value << ", buttons "
                                                << buttonsBefore << ", step " << stepBefore);
                // The connect page: upper text and picture shown, message box hidden.
                dialog->SetStep(2);
                // Composes the connect page anew, since the previous round may have left its
                // message showing. The later SetStep changes the step under this page without
                // composing another.
                dialog->ShowStepPage();
                window->EnableControl(kIdOk, buttonsBefore);
                window->EnableControl(IDC_RADIO_AGREE, buttonsBefore);
                dialog->SetStep(stepBefore);
                // Snapshot before the post. Only the listed fields are altered below, so a change
                // to any other field of the view fails the comparison.
                PageView expected = View();
                ASSERT_TRUE(expected.pictureVisible);

                dialog->PostProgress(c.code, c.value);
                // Exactly one message handled means that the notification queued no further one.
                EXPECT_EQ(window->Pump(), 1);

                // Holds for every code, including those that change nothing else.
                expected.pictureVisible = false;
                if (c.message) {
                    expected.message = *c.message;
                    expected.messageVisible = true;
                    expected.upperVisible = false;
                }
                // For code 13 with both buttons enabled before, Next is expected to be false from
                // the row and agree true from the state before.
                expected.nextEnabled = c.next.value_or(buttonsBefore);
                expected.agreeEnabled = c.agree.value_or(buttonsBefore);
                expected.step = c.step.value_or(stepBefore);
                // The table's step 8 for code 11 holds from step 11; from step 5 the same code
                // leads to 4.
                if (c.code == 11 && stepBefore == 5) {
                    expected.step = 4;  // back to the firmware offer, not on to the data
                }
                EXPECT_EQ(View(), expected);
                EXPECT_FALSE(dialog->HasRunningWorkers());
                EXPECT_TRUE(window->MessageBoxes().empty());
            }
        }
    }
}

// Message 116 asks the owner to check the connection and press Next again: Next follows the
// unit's presence at once, as after a device change.
TEST_F(WizardProgress, NotConnectedPageEnablesNextOnlyWithTheUnitAttached)
{
    struct Case {
        unsigned code;
        int stepBefore;
        bool attached;
        int step;
    };
    // Code 11 goes back one step to the offer of the transfer that was running, 5 to 4 or 9 to 8,
    // whether or not the unit is there.
    const Case cases[] = {
        {9, 3, true, 2}, {9, 3, false, 2}, {11, 5, true, 4}, {11, 5, false, 4}, {11, 9, true, 8}, {11, 9, false, 8},
    };
    const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E');
    OpenAtConnectPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " at step " << c.stepBefore << ", unit "
                                        << (c.attached ? "attached" : "not attached"));
        if (c.attached) {
            tree.Plug(unit);
        } else {
            tree.Unplug(unit);
        }
        dialog->SetStep(c.stepBefore);
        // Starts Next at the opposite of the expected state, so a handler that leaves it alone
        // fails in every row.
        window->EnableControl(kIdOk, !c.attached);
        dialog->PostProgress(c.code, 0);
        // A count of one shows that plugging in the fake tree queued no message of its own, so
        // Next's new state comes from handling the notification.
        EXPECT_EQ(window->Pump(), 1);
        EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), Catalogue(116));
        EXPECT_EQ(dialog->Step(), c.step);
        EXPECT_EQ(window->Enabled(kIdOk), c.attached);
        EXPECT_TRUE(window->MessageBoxes().empty());
    }
}

TEST_F(WizardProgress, DrivePageShowsTheDriveTextOfTheLastScan)
{
    OpenAtConnectPage();
    for (const wchar_t letter : {L'E', L'Z', L'D'}) {
        // Set before the post, as a worker does, and pumped before the next letter, so each page
        // must show its own letter and not an earlier one.
        dialog->SetDriveText(letter);
        dialog->PostProgress(16, 0);
        window->Pump();
        EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), WithReplaced(Catalogue(126), L"%DRIVE%", std::wstring(1, letter)));
    }
}

TEST_F(WizardProgress, NotificationsFromOneThreadAreHandledInPostingOrder)
{
    OpenAtConnectPage();
    dialog->SetStep(3);
    // The order decides the end state: handled backwards, these five would leave message 115 and a
    // disabled Next, not message 118 and an enabled one.
    dialog->PostProgress(0, 0);
    dialog->PostEnableNext(false);
    dialog->PostProgress(1, 0);
    dialog->PostProgress(4, 0);
    dialog->PostEnableNext(true);
    EXPECT_EQ(window->Pump(), 5);
    EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), Catalogue(118));
    EXPECT_TRUE(window->Enabled(kIdOk));
    // Lists progress codes only, so the two Next requests count among the five handled messages
    // but do not appear here.
    EXPECT_EQ(window->HandledProgressCodes(), (std::vector<unsigned>{0, 1, 4}));
}

TEST_F(WizardProgress, AWorkersPageRequestIsComposedOnTheWindowThread)
{
    // A bitmap of 0 means that no picture is shown; upper tells which of the two text boxes
    // carries the text, the other being hidden.
    struct Case {
        int step;
        const wchar_t* drive;  // for the close-window pages
        unsigned bitmap;
        bool upper;
        std::wstring text;
    };
    // Steps 6 and 10 share message 120, so their drives differ: with the same letter, text left
    // from step 6 could already equal step 10's and fail the check made before pumping.
    const Case cases[] = {
        {6, L"G", 0, false, WithReplaced(Catalogue(120), L"%DRIVE%", L"G")},
        {7, L"G", IDB_REPLUG, true, Catalogue(121)},
        {10, L"H", 0, false, WithReplaced(Catalogue(120), L"%DRIVE%", L"H")},
        {11, L"H", IDB_REPLUG, true, Catalogue(150)},
    };
    OpenAtConnectPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        dialog->SetDrive(c.drive[0]);
        dialog->SetStep(c.step);
        // Posted ahead of the page request, so the final check also shows that composing the page
        // does not disable Next again.
        dialog->PostEnableNext(true);
        dialog->PostShowStepPage();
        // Nothing has been pumped yet, so the new text must not be there: the request only queues
        // the work, and the page is composed when the window handles it.
        EXPECT_NE(window->Text(c.upper ? IDC_EDIT_UPPER : IDC_EDIT_MESSAGE), c.text) << "composed before its turn";
        window->Pump();
        EXPECT_EQ(window->Text(c.upper ? IDC_EDIT_UPPER : IDC_EDIT_MESSAGE), c.text);
        EXPECT_EQ(window->Visible(IDC_EDIT_UPPER), c.upper);
        EXPECT_EQ(window->Visible(IDC_EDIT_MESSAGE), !c.upper);
        EXPECT_EQ(window->Visible(IDC_PICTURE), c.bitmap != 0);
        // The bitmap is compared only where a picture is expected, as a hidden one has no expected
        // content.
        if (c.bitmap != 0) {
            EXPECT_EQ(window->Control(IDC_PICTURE).bitmap, c.bitmap);
        }
        EXPECT_TRUE(window->Enabled(kIdOk));
    }
}

}  // namespace
