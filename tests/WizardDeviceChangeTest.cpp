// Device arrival and removal by step, and the presence check behind them.
#include <algorithm>
#include <string>
#include <vector>

#include "WizardFixture.h"

namespace {

using WizardDeviceChange = WizardFixture;

enum class Effect { Nothing, PresenceCheck, Post22, Post6 };

TEST_F(WizardDeviceChange, ActsByStepAndEvent)
{
    struct Row {
        int step;
        Effect arrival;
        Effect removal;
    };
    const Effect none = Effect::Nothing;
    const Effect check = Effect::PresenceCheck;
    const Row rows[] = {
        {0, none, none},  {1, none, none},           {2, check, check}, {3, none, none}, {4, check, check},
        {5, none, none},  {6, none, none},           {7, Effect::Post22, check},         {8, check, check},
        {9, none, none},  {10, none, none},          {11, Effect::Post6, check},         {12, none, none},
    };
    struct Event {
        uintptr_t type;
        bool arrival;
        bool actedOn;
    };
    const Event events[] = {
        {0x8000, true, true},    // DBT_DEVICEARRIVAL
        {0x8004, false, true},   // DBT_DEVICEREMOVECOMPLETE
        {0x0007, false, false},  // DBT_DEVNODES_CHANGED
        {0x8001, false, false},  // DBT_DEVICEQUERYREMOVE
        {0x8003, false, false},  // DBT_DEVICEREMOVEPENDING
    };
    // The stick makes every scan reach the device list, present unit or not.
    tree.AddUsbStick(L'D');
    const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E');
    OpenAtConnectPage();
    for (const Row& row : rows) {
        for (const Event& event : events) {
            for (const bool present : {true, false}) {
                SCOPED_TRACE(testing::Message() << "step " << row.step << ", event " << event.type << ", unit "
                                                << (present ? "present" : "absent"));
                if (present) {
                    tree.Plug(unit);
                } else {
                    tree.Unplug(unit);
                }
                dialog->SetStep(row.step);
                // Next starts opposite to what a presence check would make it.
                window->EnableControl(kIdOk, !present);
                const PageView before = View();
                const int openings = tree.DeviceListOpenings();

                EXPECT_EQ(window->Send(kMsgDeviceChange, event.type, 0), 0);

                const Effect effect = !event.actedOn ? none : (event.arrival ? row.arrival : row.removal);
                PageView expected = before;
                // Taken unhandled: this table is about the device-change handler alone.
                const std::vector<PostedMessage> posted = window->TakeQueued();
                if (effect == Effect::PresenceCheck) {
                    expected.nextEnabled = present;
                    EXPECT_GT(tree.DeviceListOpenings(), openings) << "no scan";
                } else {
                    EXPECT_EQ(tree.DeviceListOpenings(), openings) << "scanned";
                }
                if (effect == Effect::Post22 || effect == Effect::Post6) {
                    ASSERT_EQ(posted.size(), 1u);
                    EXPECT_EQ(posted[0].message, WM_UPDATE_PROGRESS);
                    EXPECT_EQ(posted[0].wParam, effect == Effect::Post22 ? 22u : 6u);
                    EXPECT_EQ(posted[0].lParam, 0);
                } else {
                    EXPECT_TRUE(posted.empty());
                }
                EXPECT_EQ(View(), expected);
                EXPECT_TRUE(window->MessageBoxes().empty());
                if (effect == Effect::Post22) {
                    // Handled before the next event, as the window would: one re-plug moves on once.
                    window->Send(WM_UPDATE_PROGRESS, 22, 0);
                }
            }
        }
    }
}

TEST_F(WizardDeviceChange, ArrivalsOfOneReplugMoveOnOnceAndAStaleCheckRequestStartsNothing)
{
    tree.AddUnit(L'E');
    OpenAtConnectPage();
    dialog->SetStep(7);
    window->Send(kMsgDeviceChange, 0x8000, 0);
    window->Send(kMsgDeviceChange, 0x8000, 0);
    EXPECT_EQ(window->Queued().size(), 1u);
    window->Pump();
    EXPECT_EQ(dialog->Step(), 8);
    // Next starts the data transfer; no second notification 22 takes the wizard back to step 8.
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    EXPECT_NE(dialog->Step(), 8);
    const std::vector<unsigned> codes = window->HandledProgressCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 22u), 1);

    // A re-plug's notification 6 handled after a check has taken the wizard back to the connect
    // page starts no check beside the connection check.
    dialog->SetStep(2);
    window->Send(WM_UPDATE_PROGRESS, 6, 0);
    EXPECT_FALSE(dialog->HasRunningWorkers());
}

TEST_F(WizardDeviceChange, ArrivalAfterTheFirmwareMakesTheDataTransferReady)
{
    OpenAtConnectPage();
    dialog->SetStep(7);
    dialog->ShowStepPage();
    window->EnableControl(kIdOk, false);
    window->Send(kMsgDeviceChange, 0x8000, 0);
    window->Pump();
    const PageView view = View();
    EXPECT_EQ(view.step, 8);
    EXPECT_EQ(view.message, Catalogue(149));
    EXPECT_TRUE(view.messageVisible);
    EXPECT_FALSE(view.upperVisible);
    EXPECT_FALSE(view.pictureVisible);
    EXPECT_TRUE(view.nextEnabled);
}

TEST_F(WizardDeviceChange, PresenceCheckHasThreeOutcomes)
{
    struct Case {
        const char* name;
        void (*attach)(FakeDeviceTree&);
        bool nextBefore;
        bool nextAfter;
        bool otherProductBox;
    };
    const Case cases[] = {
        {"the unit", [](FakeDeviceTree& t) { t.AddUnit(L'E'); }, false, true, false},
        // The model code is not looked at here; the connection check rejects the sibling.
        {"the sibling model", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482+"); }, false, true, false},
        {"nothing", [](FakeDeviceTree&) {}, true, false, false},
        {"an unrelated stick", [](FakeDeviceTree& t) { t.AddUsbStick(L'E'); }, true, false, false},
        {"another product of the maker", [](FakeDeviceTree& t) { t.AddOtherMakerProduct(L'E'); }, true, true, true},
        {"another product of the maker, Next off", [](FakeDeviceTree& t) { t.AddOtherMakerProduct(L'E'); }, false,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceTree fresh;
        AppServices freshServices{package, fresh, volume};
        c.attach(fresh);
        CQVR207Dlg freshDialog(host, freshServices);
        HeadlessWindow freshWindow(freshDialog);
        freshWindow.Open();
        freshDialog.SetStep(2);
        freshWindow.EnableControl(kIdOk, c.nextBefore);
        if (c.otherProductBox) {
            freshWindow.QueueAnswer(kIdOk);
        }
        freshDialog.CheckDevicePresence();
        EXPECT_EQ(freshWindow.Enabled(kIdOk), c.nextAfter);
        if (c.otherProductBox) {
            ASSERT_EQ(freshWindow.MessageBoxes().size(), 1u);
            EXPECT_EQ(freshWindow.MessageBoxes()[0].text, Catalogue(129));
            EXPECT_EQ(freshWindow.MessageBoxes()[0].caption, Catalogue(105));
            EXPECT_EQ(freshWindow.MessageBoxes()[0].buttons, MessageBoxButtons::Ok);
            EXPECT_EQ(freshWindow.EndResults(), std::vector<int>{kIdOk});
        } else {
            EXPECT_TRUE(freshWindow.MessageBoxes().empty());
            EXPECT_TRUE(freshWindow.EndResults().empty());
        }
    }
}

TEST_F(WizardDeviceChange, AnotherProductEndsTheWizardFromEveryWatchedStep)
{
    tree.AddOtherMakerProduct(L'E');
    struct Case {
        int step;
        uintptr_t event;
    };
    const Case cases[] = {{2, 0x8000}, {4, 0x8000}, {8, 0x8000}, {2, 0x8004}, {4, 0x8004},
                          {7, 0x8004}, {8, 0x8004}, {11, 0x8004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", event " << c.event);
        Open();
        dialog->SetStep(c.step);
        window->QueueAnswer(kIdOk);
        window->Send(kMsgDeviceChange, c.event, 0);
        ASSERT_EQ(window->MessageBoxes().size(), 1u);
        EXPECT_EQ(window->MessageBoxes()[0].text, Catalogue(129));
        EXPECT_EQ(window->EndResults(), std::vector<int>{kIdOk});
        window.reset();
        dialog.reset();
    }
}

}  // namespace
