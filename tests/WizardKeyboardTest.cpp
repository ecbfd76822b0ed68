// What the owner's keyboard reaches: Next's command (which Enter and other programs send
// whatever state the button is in) acts only while Next is enabled, the agree button's only
// while it is offered, and the focus stays on a control that can act, all through an update.
#include <string>
#include <vector>

#include "WizardFixture.h"

namespace {

// The rows of the tables below reach their pages through the fixture.
class WizardKeyboard : public WizardFixture {
public:
    using WizardFixture::dialog;
    using WizardFixture::Open;
    using WizardFixture::OpenAtConnectPage;
    using WizardFixture::tree;
    using WizardFixture::window;
};

constexpr unsigned kProgress = 0x8001;  // WM_UPDATE_PROGRESS

// The unit plugged in on E: with its volume.
FakeDeviceTree::UnitId AttachUnit(FakeDeviceTree& tree, FakeVolume& volume)
{
    const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    volume.AddDrive(L'E');
    return unit;
}

TEST_F(WizardKeyboard, NextCommandPastADisabledNextChangesNothing)
{
    // Each row starts and ends with the unit unplugged.
    const FakeDeviceTree::UnitId unit = AttachUnit(tree, volume);
    tree.Unplug(unit);
    using Unit = FakeDeviceTree::UnitId;
    struct Case {
        const char* name;
        void (*reach)(WizardKeyboard& t, Unit unit);  // leaves the wizard on a page whose Next is disabled
    };
    const Case cases[] = {
        {"terms before agreeing",
         [](WizardKeyboard& t, Unit) {
             t.Open();
             t.window->Click(kIdOk);
         }},
        {"package error page at step 0",
         [](WizardKeyboard& t, Unit) {
             t.Open();
             t.window->Send(kProgress, 10, 109);
         }},
        {"connect page without the unit", [](WizardKeyboard& t, Unit) { t.OpenAtConnectPage(); }},
        {"firmware offer after an unplug",
         [](WizardKeyboard& t, Unit u) {
             t.tree.Plug(u);
             t.OpenAtConnectPage();
             t.window->Click(kIdOk);
             ASSERT_TRUE(t.window->PumpUntil([&t] { return !t.dialog->HasRunningWorkers(); }));
             ASSERT_EQ(t.dialog->Step(), 4);
             t.tree.Unplug(u);
             t.window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
         }},
        {"data offer after an unplug",
         [](WizardKeyboard& t, Unit u) {
             t.tree.Plug(u);
             t.OpenAtConnectPage();
             t.dialog->SetStep(8);
             t.window->Send(kProgress, 22, 0);
             t.tree.Unplug(u);
             t.window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach(*this, unit);
        ASSERT_FALSE(window->Enabled(kIdOk));
        const PageView before = View();
        const size_t workerStarts = log.LinesOf(L"worker start").size();
        window->Command(kIdOk);
        window->Pump();
        EXPECT_EQ(View(), before);
        EXPECT_FALSE(dialog->HasRunningWorkers());
        EXPECT_EQ(log.LinesOf(L"worker start").size(), workerStarts) << "Next started a worker";
        EXPECT_TRUE(tree.EjectRequests().empty());
        EXPECT_TRUE(window->MessageBoxes().empty());
        window.reset();
        dialog.reset();
    }
}

// The agree button's command from another program: once the button is hidden or disabled it
// cannot hand out Next.
TEST_F(WizardKeyboard, AgreeCommandActsOnlyWhileTheButtonIsOffered)
{
    struct Case {
        const char* name;
        void (*reach)(WizardKeyboard& t);  // agrees on the terms page, then leaves it
    };
    const Case cases[] = {
        {"connect page without the unit, agreed earlier",
         [](WizardKeyboard& t) {
             t.OpenAtConnectPage();
             ASSERT_FALSE(t.window->Visible(IDC_RADIO_AGREE));
         }},
        {"package error arriving on the agreed terms page",
         [](WizardKeyboard& t) {
             t.Open();
             t.window->Click(kIdOk);
             t.window->Click(IDC_RADIO_AGREE);
             t.window->Send(kProgress, 10, 116);
             ASSERT_TRUE(t.window->Visible(IDC_RADIO_AGREE));
             ASSERT_FALSE(t.window->Enabled(IDC_RADIO_AGREE));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach(*this);
        ASSERT_TRUE(window->Control(IDC_RADIO_AGREE).checked);
        ASSERT_FALSE(window->Enabled(kIdOk));
        const PageView before = View();
        window->Command(IDC_RADIO_AGREE);
        EXPECT_EQ(View(), before);
        window.reset();
        dialog.reset();
    }
}

// Where the focus is after each event of a whole update done with clicks (a clicked button
// takes the focus) and the unit's re-pluggings, and that no control ever lost it.
TEST_F(WizardKeyboard, FocusStaysOnAControlThatCanActThroughTheWholeUpdate)
{
    const FakeDeviceTree::UnitId unit = AttachUnit(tree, volume);
    std::vector<std::string> seen;
    const auto see = [&](const char* where) {
        const int focus = window->Focus();
        const bool usable = focus != 0 && window->Visible(focus) && window->Enabled(focus);
        seen.push_back(std::string(where) + " step " + std::to_string(dialog->Step()) + ": focus " +
                       std::to_string(focus) + (usable ? "" : " (cannot act)"));
    };
    Open();
    see("introduction");
    window->Click(kIdOk);
    see("terms");
    window->Click(IDC_RADIO_AGREE);
    see("terms agreed");
    EXPECT_EQ(window->DefaultButton(), kIdOk);
    window->Click(kIdOk);
    see("connect");
    tree.Unplug(unit);
    window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
    see("connect, unit unplugged");
    tree.Plug(unit);
    window->Send(kMsgDeviceChange, kDeviceArrival, 0);
    see("connect, unit back");
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    see("firmware offered");
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    see("firmware written, unit ejected");
    window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
    tree.Plug(unit);
    window->Send(kMsgDeviceChange, kDeviceArrival, 0);
    window->Pump();
    see("ready for the data");
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    see("data written, unit ejected");
    window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
    tree.SetRevision(unit, L"0105");
    tree.Plug(unit);
    window->Send(kMsgDeviceChange, kDeviceArrival, 0);
    ASSERT_TRUE(FinishWorkers());
    see("completed");
    const std::string agree = std::to_string(IDC_RADIO_AGREE);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "introduction step 0: focus 1",
                        "terms step 1: focus " + agree,
                        "terms agreed step 1: focus " + agree,
                        "connect step 2: focus 1",
                        "connect, unit unplugged step 2: focus 2",
                        "connect, unit back step 2: focus 1",
                        "firmware offered step 4: focus 1",
                        "firmware written, unit ejected step 7: focus 2",
                        "ready for the data step 8: focus 1",
                        "data written, unit ejected step 11: focus 2",
                        "completed step 11: focus 2",
                    }));
    EXPECT_EQ(window->FocusProblems(), std::vector<std::string>{});
    EXPECT_EQ(window->DefaultButton(), kIdOk);
}

// The focus on a control that a page hides or disables moves first, wherever the owner left it.
TEST_F(WizardKeyboard, FocusLeavesAControlBeforeAPageTakesItAway)
{
    const FakeDeviceTree::UnitId unit = AttachUnit(tree, volume);
    tree.Unplug(unit);
    struct Case {
        const char* name;
        bool agree;        // the terms agreed first
        int focus;         // where the owner put the focus on the terms page
        bool unitPlugged;  // the unit is there for the connect page
        void (*change)(WizardKeyboard& t);  // what the wizard does next
        int expected;
    };
    const auto next = [](WizardKeyboard& t) { t.window->Command(kIdOk); };
    const Case cases[] = {
        {"message box, then the connect page shows the upper text", true, IDC_EDIT_MESSAGE, false, next, kIdCancel},
        {"agree button, then the connect page hides it, no unit", true, IDC_RADIO_AGREE, false, next, kIdCancel},
        {"agree button, then the connect page hides it, unit there", true, IDC_RADIO_AGREE, true, next, kIdOk},
        {"agree button, then a package error disables it", false, IDC_RADIO_AGREE, false,
         [](WizardKeyboard& t) { t.window->Send(kProgress, 10, 116); }, kIdCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unitPlugged) {
            tree.Plug(unit);
        }
        Open();
        window->Click(kIdOk);
        ASSERT_EQ(dialog->Step(), 1);
        if (c.agree) {
            window->Click(IDC_RADIO_AGREE);
        }
        window->MoveFocusTo(c.focus);
        c.change(*this);
        EXPECT_EQ(window->Focus(), c.expected);
        EXPECT_EQ(window->FocusProblems(), std::vector<std::string>{});
        window.reset();
        dialog.reset();
        if (c.unitPlugged) {
            tree.Unplug(unit);
        }
    }
}

// A page that hides or disables the focused control while another window is active (another
// program, the wizard's own exit question or About box) cannot move the focus, which no control
// of the wizard has meanwhile; the dialog manager gives it back to the control it kept. Once the
// wizard is active again the focus is on a control that can act, and a control that still can
// keeps it.
TEST_F(WizardKeyboard, FocusWithdrawnWhileTheWizardIsInactiveMovesOnActivation)
{
    const FakeDeviceTree::UnitId unit = AttachUnit(tree, volume);
    struct Case {
        const char* name;
        int focus;                                  // where the focus is before the wizard is inactive
        void (*whileInactive)(WizardKeyboard& t, FakeDeviceTree::UnitId unit);  // what happens meanwhile
        int expected;
    };
    const Case cases[] = {
        {"Next, the unit unplugged", kIdOk,
         [](WizardKeyboard& t, FakeDeviceTree::UnitId u) {
             t.tree.Unplug(u);
             t.window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
         },
         kIdCancel},
        {"Next, a package error", kIdOk,
         [](WizardKeyboard& t, FakeDeviceTree::UnitId) { t.window->Send(kProgress, 10, 116); }, kIdCancel},
        {"Exit, the unit unplugged", kIdCancel,
         [](WizardKeyboard& t, FakeDeviceTree::UnitId u) {
             t.tree.Unplug(u);
             t.window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
         },
         kIdCancel},
        {"Next, nothing happens", kIdOk, [](WizardKeyboard&, FakeDeviceTree::UnitId) {}, kIdOk},
        {"Exit, nothing happens", kIdCancel, [](WizardKeyboard&, FakeDeviceTree::UnitId) {}, kIdCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Plug(unit);
        OpenAtConnectPage();
        ASSERT_TRUE(window->Enabled(kIdOk));
        window->MoveFocusTo(c.focus);
        window->Deactivate();
        c.whileInactive(*this, unit);
        window->Pump();
        window->Activate();
        window->Pump();
        EXPECT_EQ(window->Focus(), c.expected);
        EXPECT_TRUE(window->Visible(window->Focus()) && window->Enabled(window->Focus()));
        EXPECT_EQ(window->FocusProblems(), std::vector<std::string>{});
        window.reset();
        dialog.reset();
    }
}

// Exit that the owner reached with Tab keeps the focus through device changes: a re-plug of the
// unit (Next disabled, then enabled again) and another device's arrival that leaves Next
// enabled. Exit that the wizard gave the focus for want of Next gives it back.
TEST_F(WizardKeyboard, ExitChosenWithTabKeepsTheFocusThroughARePlug)
{
    const FakeDeviceTree::UnitId unit = AttachUnit(tree, volume);
    struct Case {
        const char* name;
        bool ownerChoseExit;
        bool unitReplugged;
        int expected;
    };
    const Case cases[] = {
        {"Tab to Exit, the unit re-plugged", true, true, kIdCancel},
        {"Tab to Exit, another device arrives", true, false, kIdCancel},
        {"Next focused, the unit re-plugged", false, true, kIdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAtConnectPage();
        ASSERT_TRUE(window->Enabled(kIdOk));
        window->MoveFocusTo(c.ownerChoseExit ? kIdCancel : kIdOk);
        if (c.unitReplugged) {
            tree.Unplug(unit);
            window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
            ASSERT_FALSE(window->Enabled(kIdOk));
            EXPECT_EQ(window->Focus(), kIdCancel);
            tree.Plug(unit);
        }
        window->Send(kMsgDeviceChange, kDeviceArrival, 0);
        window->Pump();
        ASSERT_TRUE(window->Enabled(kIdOk));
        EXPECT_EQ(window->Focus(), c.expected);
        EXPECT_EQ(window->DefaultButton(), kIdOk);
        EXPECT_EQ(window->FocusProblems(), std::vector<std::string>{});
        window.reset();
        dialog.reset();
    }
}

// The unit unplugged, with its device change.
void Unplug(WizardKeyboard& t, FakeDeviceTree::UnitId unit)
{
    t.tree.Unplug(unit);
    t.window->Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
    t.window->Pump();
}

// The unit unplugged while the wizard is active: the wizard gives Exit the focus for want of Next.
void LendExit(WizardKeyboard& t, FakeDeviceTree::UnitId unit)
{
    Unplug(t, unit);
    ASSERT_FALSE(t.window->Enabled(kIdOk));
    ASSERT_EQ(t.window->Focus(), kIdCancel);
}

// Exit that the wizard gave the focus for want of Next (the unit unplugged) holds it for Next: when
// Next is enabled again (the unit re-plugged) the focus goes back to Next, also when that happens
// while another window is active and the dialog manager gives the focus back to Exit on
// activation; left on Exit, Enter would ask to exit between the firmware and the data. Exit that
// the owner chose (Tab, a click) keeps it.
TEST_F(WizardKeyboard, NextBackWhileTheWizardIsInactiveTakesTheFocusFromTheExitItLent)
{
    using Unit = FakeDeviceTree::UnitId;
    const Unit unit = AttachUnit(tree, volume);
    struct Case {
        const char* name;
        // Leaves the wizard on the connect page without the unit, Exit focused, and then inactive.
        void (*reach)(WizardKeyboard& t, Unit u);
        bool replugWhileInactive;  // else the unit comes back once the wizard is active again
        int expected;
    };
    const Case cases[] = {
        {"Exit lent, the unit back while inactive",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->Deactivate();
         },
         true, kIdOk},
        {"Exit lent on an activation, the unit back during a later absence",
         [](WizardKeyboard& t, Unit u) {
             t.window->Deactivate();
             Unplug(t, u);
             t.window->Activate();
             t.window->Pump();
             ASSERT_EQ(t.window->Focus(), kIdCancel);
             t.window->Deactivate();
         },
         true, kIdOk},
        {"Exit lent and kept through one absence, the unit back during a later one",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->Deactivate();
             t.window->Activate();
             t.window->Pump();
             ASSERT_EQ(t.window->Focus(), kIdCancel);
             t.window->Deactivate();
         },
         true, kIdOk},
        {"Exit reached with Tab, the unit re-plugged while inactive",
         [](WizardKeyboard& t, Unit u) {
             t.window->Tab();
             ASSERT_EQ(t.window->Focus(), kIdCancel);
             t.window->Deactivate();
             Unplug(t, u);
         },
         true, kIdCancel},
        {"Exit lent, then Tab, the unit back while inactive",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->Tab();  // Exit is the only tab stop left: the owner's Tab keeps it there
             ASSERT_EQ(t.window->Focus(), kIdCancel);
             t.window->Deactivate();
         },
         true, kIdCancel},
        {"Exit lent, then Tab, the unit back",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->Tab();
             t.window->Deactivate();
         },
         false, kIdCancel},
        {"Exit lent, then a click on the text and on Exit (question cancelled), the unit back while inactive",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->Click(IDC_EDIT_UPPER);
             t.window->QueueAnswer(kIdCancel);
             t.window->Click(kIdCancel);
             ASSERT_EQ(t.window->Focus(), kIdCancel);
             t.window->Deactivate();
         },
         true, kIdCancel},
        {"Exit lent, then a click on the text and on Exit (question cancelled), the unit back",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->Click(IDC_EDIT_UPPER);
             t.window->QueueAnswer(kIdCancel);
             t.window->Click(kIdCancel);
             t.window->Deactivate();
         },
         false, kIdCancel},
        {"Exit lent, the exit question cancelled with Esc, the unit back while inactive",
         [](WizardKeyboard& t, Unit u) {
             LendExit(t, u);
             t.window->QueueAnswer(kIdCancel);
             t.window->Command(kIdCancel);  // Esc, or Enter on the focused Exit
             t.window->Deactivate();
         },
         true, kIdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Plug(unit);
        OpenAtConnectPage();
        ASSERT_TRUE(window->Enabled(kIdOk));
        ASSERT_EQ(window->Focus(), kIdOk);
        c.reach(*this, unit);
        if (HasFatalFailure()) {
            return;
        }
        if (c.replugWhileInactive) {
            tree.Plug(unit);
            window->Send(kMsgDeviceChange, kDeviceArrival, 0);
            window->Pump();
            ASSERT_TRUE(window->Enabled(kIdOk));
        }
        window->Activate();
        window->Pump();
        if (!c.replugWhileInactive) {
            tree.Plug(unit);
            window->Send(kMsgDeviceChange, kDeviceArrival, 0);
            window->Pump();
            ASSERT_TRUE(window->Enabled(kIdOk));
        }
        EXPECT_EQ(window->Focus(), c.expected);
        EXPECT_EQ(window->DefaultButton(), kIdOk);
        EXPECT_EQ(window->FocusProblems(), std::vector<std::string>{});
        window.reset();
        dialog.reset();
    }
}

}  // namespace
