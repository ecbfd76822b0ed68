// The dialog with real worker procedures on real threads: the connection check from step 2 to
// its result page, the firmware transfer to the re-plug pages, completion checks started by
// notifications, and ending the wizard while a worker still runs.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "WizardFixture.h"

namespace {

// Device services that can hold the next caller (a worker) until the test lets it go.
class GatedDeviceServices : public IDeviceServices {
public:
    explicit GatedDeviceServices(IDeviceServices& inner) : m_inner(inner) {}

    void HoldNextCall()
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

    uint32_t LogicalDriveMask() override
    {
        Gate();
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
    void Gate()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_armed) {
            return;
        }
        m_armed = false;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }

    IDeviceServices& m_inner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    bool m_released = false;
};

// A wizard of its own beside the fixture's, over gated device services, so that a test can hold
// its worker inside the worker's first device query.
struct GatedWizard {
    GatedWizard(HeadlessDialogHost& host, IPackagePlatform& package, IVolumeServices& volume)
        : gated(tree), services{package, gated, volume, log}, dialog(host, services), window(dialog)
    {
    }

    // Opens the dialog and walks to Next on the connect page; true once the connection check
    // is held.
    bool HoldConnectionCheck()
    {
        window.Open();
        window.Click(kIdOk);
        window.Click(IDC_RADIO_AGREE);
        window.Click(kIdOk);
        gated.HoldNextCall();
        window.Click(kIdOk);
        return gated.WaitUntilHolding();
    }

    // Opens the dialog at the re-plug step and lets a unit arrive; true once the completion
    // check that the arrival starts is held.
    bool HoldCompletionCheck()
    {
        window.Open();
        dialog.SetStep(11);
        gated.HoldNextCall();
        window.Send(kMsgDeviceChange, 0x8000, 0);
        window.Pump();
        return gated.WaitUntilHolding();
    }

    FakeDeviceTree tree;
    GatedDeviceServices gated;
    RecordingLog log;
    AppServices services;
    CQVR207Dlg dialog;
    HeadlessWindow window;
};

// A volume whose copies run out of memory; everything else is the inner volume's.
class OutOfMemoryVolume final : public IVolumeServices {
public:
    explicit OutOfMemoryVolume(IVolumeServices& inner) : m_inner(inner) {}
    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override
    {
        return m_inner.QueryTotalFreeBytes(directory, totalFreeBytes);
    }
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override
    {
        return m_inner.ReadAttributes(path, data);
    }
    bool CopyFileTo(const std::wstring&, const std::wstring&, bool) override { throw std::bad_alloc(); }
    CopyVerification VerifyCopy(const std::wstring& source, const std::wstring& destination) override
    {
        return m_inner.VerifyCopy(source, destination);
    }
    bool RemoveFile(const std::wstring& path) override { return m_inner.RemoveFile(path); }
    bool TruncateFile(const std::wstring& path) override { return m_inner.TruncateFile(path); }
    bool MakeDirectory(const std::wstring& path) override { return m_inner.MakeDirectory(path); }
    bool RenameObject(const std::wstring& from, const std::wstring& to) override
    {
        return m_inner.RenameObject(from, to);
    }
    bool FlushToDevice(const std::wstring& path) override { return m_inner.FlushToDevice(path); }
    int ShellDelete(WindowHandle owner, const std::wstring& sourceList) override
    {
        return m_inner.ShellDelete(owner, sourceList);
    }
    uint32_t LastErrorCode() const override { return m_inner.LastErrorCode(); }

private:
    IVolumeServices& m_inner;
};

using WizardConnectionCheck = WizardFixture;

TEST_F(WizardConnectionCheck, RunsFromTheConnectPageToItsResultPage)
{
    struct Case {
        const char* name;
        void (*attach)(FakeDeviceTree&);
        std::vector<unsigned> codes;
        int step;
        unsigned message;
        bool next;
        bool driveGoneBeforeNext = false;  // the unit's drive goes before its removal is broadcast
    };
    const Case cases[] = {
        {"older unit", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482TN", L"0104"); }, {0, 1, 4}, 4, 118, true},
        {"unit already at the version", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482TN", L"0105"); },
         {0, 1, 13}, 3, 132, false},
        {"sibling model", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482+", L"0104"); }, {0, 1, 12}, 2, 128, true},
        {"unit gone before its removal is broadcast",
         [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482TN", L"0104"); },
         {0, 9}, 2, 116, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceTree fresh;
        AppServices freshServices{package, fresh, volume};
        c.attach(fresh);
        CQVR207Dlg freshDialog(host, freshServices);
        HeadlessWindow freshWindow(freshDialog);
        freshWindow.Open();
        freshWindow.Click(kIdOk);
        freshWindow.Click(IDC_RADIO_AGREE);
        freshWindow.Click(kIdOk);
        ASSERT_EQ(freshDialog.Step(), 2);
        ASSERT_TRUE(freshWindow.Enabled(kIdOk));
        if (c.driveGoneBeforeNext) {
            fresh.RemoveDrive(L'E');
        }
        freshWindow.Click(kIdOk);
        EXPECT_FALSE(freshWindow.Visible(IDC_PICTURE));
        ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
        EXPECT_EQ(freshWindow.HandledProgressCodes(), c.codes);
        EXPECT_EQ(freshDialog.Step(), c.step);
        EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), Catalogue(c.message));
        EXPECT_TRUE(freshWindow.Visible(IDC_EDIT_MESSAGE));
        EXPECT_FALSE(freshWindow.Visible(IDC_EDIT_UPPER));
        EXPECT_FALSE(freshWindow.Visible(IDC_PICTURE));
        EXPECT_EQ(freshWindow.Enabled(kIdOk), c.next);
    }
}

using WizardFirmwareTransfer = WizardFixture;

TEST_F(WizardFirmwareTransfer, EndsOnTheReplugOrTheCloseWindowPage)
{
    struct Case {
        bool ejectRefused;
        int step;
    };
    for (const Case& c : {Case{false, 7}, Case{true, 6}}) {
        SCOPED_TRACE(c.ejectRefused ? "eject refused" : "eject accepted");
        FakeDeviceTree fresh;
        FakeVolume freshVolume;
        AppServices freshServices{package, fresh, freshVolume};
        const FakeDeviceTree::UnitId unit = fresh.AddUnit(L'E', L"QVR-482TN", L"0104");
        fresh.SetEjectRefused(unit, c.ejectRefused);
        freshVolume.AddDrive(L'E');
        CQVR207Dlg freshDialog(host, freshServices);
        HeadlessWindow freshWindow(freshDialog);
        freshWindow.Open();
        freshWindow.Click(kIdOk);
        freshWindow.Click(IDC_RADIO_AGREE);
        freshWindow.Click(kIdOk);
        freshWindow.Click(kIdOk);
        ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
        ASSERT_EQ(freshDialog.Step(), 4);
        freshWindow.Click(kIdOk);
        ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
        EXPECT_EQ(freshDialog.Step(), c.step);
        EXPECT_TRUE(freshVolume.Exists(L"E:\\QVR482TN.XFW"));
        if (c.ejectRefused) {
            EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), WithReplaced(Catalogue(120), L"%DRIVE%", L"E"));
            EXPECT_TRUE(freshWindow.Visible(IDC_EDIT_MESSAGE));
            EXPECT_FALSE(freshWindow.Visible(IDC_PICTURE));
            EXPECT_TRUE(freshWindow.Enabled(kIdOk));
        } else {
            EXPECT_EQ(freshWindow.Text(IDC_EDIT_UPPER), Catalogue(121));
            EXPECT_TRUE(freshWindow.Visible(IDC_EDIT_UPPER));
            EXPECT_FALSE(freshWindow.Visible(IDC_EDIT_MESSAGE));
            EXPECT_TRUE(freshWindow.Visible(IDC_PICTURE));
            EXPECT_EQ(freshWindow.Control(IDC_PICTURE).bitmap, static_cast<unsigned>(IDB_REPLUG));
            EXPECT_FALSE(freshWindow.Enabled(kIdOk));
        }
    }
}

// An exception out of a transfer ends that worker alone: its temporary files are deleted and
// the page is the one of a file that could not be written.
TEST_F(WizardFirmwareTransfer, AnExceptionEndsTheTransferAsAFileAccessFailure)
{
    struct Case {
        const char* name;
        int startStep;  // the offer whose Next starts the transfer
        int step;       // the step the transfer runs at, which stays
    };
    TestPackage withData;
    withData.dataFiles = {{"A.DAT", {'a', 'a'}}, {"B.DAT", {'b', 'b', 'b'}}};
    package.SetProgramFile(MakeProgramWithPackage(withData));
    for (const Case& c : {Case{"firmware", 4, 5}, Case{"data", 8, 9}}) {
        SCOPED_TRACE(c.name);
        FakeDeviceTree fresh;
        FakeVolume freshVolume;
        OutOfMemoryVolume failing(freshVolume);
        AppServices freshServices{package, fresh, failing};
        fresh.AddUnit(L'E', L"QVR-482TN", L"0104");
        freshVolume.AddDrive(L'E');
        CQVR207Dlg freshDialog(host, freshServices);
        HeadlessWindow freshWindow(freshDialog);
        freshWindow.Open();
        freshDialog.SetStep(c.startStep);
        freshWindow.EnableControl(kIdOk, true);
        freshWindow.Click(kIdOk);
        ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
        freshWindow.Pump();

        ASSERT_FALSE(freshWindow.HandledProgressCodes().empty());
        EXPECT_EQ(freshWindow.HandledProgressCodes().back(), 16u);
        EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), WithReplaced(Catalogue(126), L"%DRIVE%", L"E"));
        EXPECT_FALSE(freshWindow.Enabled(kIdOk));
        EXPECT_EQ(freshDialog.Step(), c.step);
        EXPECT_TRUE(package.TemporaryFiles().empty());
    }
}

TEST_F(WizardFirmwareTransfer, UnitGoneReturnsToTheFirmwareOfferNotToTheData)
{
    const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    volume.AddDrive(L'E');
    OpenAtConnectPage();
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    ASSERT_EQ(dialog->Step(), 4);

    // The unit goes just as Next is pressed, before any device-change broadcast arrives.
    tree.Unplug(unit);
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    EXPECT_EQ(window->HandledProgressCodes(), (std::vector<unsigned>{0, 1, 4, 5, 11}));
    EXPECT_EQ(dialog->Step(), 4);
    EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), Catalogue(116));
    EXPECT_FALSE(window->Enabled(kIdOk));
    EXPECT_FALSE(volume.Exists(L"E:\\QVR482TN.XFW"));

    // Plugged in again, Next runs the firmware transfer again and writes the firmware.
    tree.Plug(unit);
    window->Send(kMsgDeviceChange, 0x8000, 0);
    ASSERT_TRUE(window->Enabled(kIdOk));
    window->Click(kIdOk);
    ASSERT_TRUE(FinishWorkers());
    EXPECT_EQ(dialog->Step(), 7);
    EXPECT_TRUE(volume.Exists(L"E:\\QVR482TN.XFW"));
}

using WizardCompletionCheck = WizardFixture;

TEST_F(WizardCompletionCheck, EachNotification6StartsOneMoreCheck)
{
    const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E', L"QVR-482TN", L"0105");
    static_cast<void>(unit);
    volume.AddDrive(L'E');
    Open();
    dialog->SetStep(11);
    window->Send(kMsgDeviceChange, 0x8000, 0);
    window->Send(kMsgDeviceChange, 0x8000, 0);
    ASSERT_TRUE(FinishWorkers());
    EXPECT_EQ(window->HandledProgressCodes(), (std::vector<unsigned>{6, 6, 7, 7}));
    EXPECT_EQ(dialog->Step(), 11);
    EXPECT_EQ(window->Text(IDC_EDIT_MESSAGE), Catalogue(122));
}

// Every allocation on the way from an arrival to a running check may fail, one at a time; none
// may end the program (a joinable thread destroyed for want of a place to keep it), and a
// check that did start is reaped as always.
TEST_F(WizardCompletionCheck, AWorkerStartThatRunsOutOfMemoryLeavesNoThreadBehind)
{
    tree.AddUnit(L'E', L"QVR-482TN", L"0105");
    volume.AddDrive(L'E');
    bool failed = true;
    bool startFailed = false;
    for (int k = 1; failed; ++k) {
        ASSERT_LT(k, 10000) << "the start never ran without a failed allocation";
        SCOPED_TRACE(k);
        // Each round as the first: the same allocations in the same order.
        RecordingLog roundLog;
        AppServices roundServices{package, tree, volume, roundLog};
        CQVR207Dlg roundDialog(host, roundServices);
        HeadlessWindow roundWindow(roundDialog);
        roundWindow.Open();
        roundWindow.Pump();
        roundDialog.SetStep(11);
        // The arrival posts notification 6, whose handling starts the check.
        roundWindow.Send(kMsgDeviceChange, 0x8000, 0);
        {
            const FailingAllocation failing(k);
            try {
                // Only the arrival's notification: a message the started worker posts meanwhile
                // (its end above all) must not be taken from the queue under the failing
                // allocation, or it is lost and the wait for the worker's end below runs out.
                for (const PostedMessage& posted : roundWindow.TakeQueued()) {
                    roundWindow.Send(posted.message, posted.wParam, posted.lParam);
                }
            } catch (const std::bad_alloc&) {
                // As the window's own message handling does: the message is left unhandled.
            }
            failed = failing.Happened();
        }
        ASSERT_TRUE(roundWindow.PumpUntil([&] { return !roundDialog.HasRunningWorkers(); }));
        startFailed = startFailed || !roundLog.LinesOf(L"worker start failed").empty();
    }
    EXPECT_TRUE(startFailed) << "no round failed inside the start";
}

TEST_F(WizardCompletionCheck, ArrivalsDuringACheckRunOneMoreCheckAfterIt)
{
    GatedWizard fresh(host, package, volume);
    fresh.tree.AddUnit(L'E', L"QVR-482TN", L"0105");
    volume.AddDrive(L'E');
    volume.PutFile(L"E:\\QVR482TN.XFW", "firmware");
    volume.PutFolder(L"E:\\482TN_UP");
    volume.PutFile(L"E:\\482TN_UP\\A.DAT", "data");
    GatedDeviceServices& gated = fresh.gated;
    CQVR207Dlg& freshDialog = fresh.dialog;
    HeadlessWindow& freshWindow = fresh.window;
    ASSERT_TRUE(fresh.HoldCompletionCheck());
    // Two more arrivals while the first check is held: neither runs beside it.
    freshWindow.Send(kMsgDeviceChange, 0x8000, 0);
    freshWindow.Send(kMsgDeviceChange, 0x8000, 0);
    freshWindow.Pump();
    EXPECT_EQ(freshWindow.HandledProgressCodes(), (std::vector<unsigned>{6, 6, 6}));
    EXPECT_TRUE(volume.Exists(L"E:\\QVR482TN.XFW"));

    gated.Release();
    ASSERT_TRUE(freshWindow.PumpUntil(
        [&] { return !freshDialog.HasRunningWorkers() && freshWindow.HandledProgressCodes().size() >= 5; }));
    freshWindow.Pump();
    // The held check removes the files; the one check after it finds nothing left to remove.
    EXPECT_EQ(freshWindow.HandledProgressCodes(), (std::vector<unsigned>{6, 6, 6, 7, 7}));
    EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), Catalogue(122));
    EXPECT_TRUE(volume.Listing(L'E').empty());
}

TEST_F(WizardCompletionCheck, ACheckAskedForDuringOneThatLeftTheReplugStepDoesNotRun)
{
    GatedWizard fresh(host, package, volume);
    // Another model of the maker: the check ends with notification 12, back at the connect page.
    fresh.tree.AddUnit(L'E', L"QVR-482+", L"0105");
    volume.AddDrive(L'E');
    GatedDeviceServices& gated = fresh.gated;
    CQVR207Dlg& freshDialog = fresh.dialog;
    HeadlessWindow& freshWindow = fresh.window;
    ASSERT_TRUE(fresh.HoldCompletionCheck());
    freshWindow.Send(kMsgDeviceChange, 0x8000, 0);
    freshWindow.Pump();
    gated.Release();
    ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
    freshWindow.Pump();

    EXPECT_EQ(freshWindow.HandledProgressCodes(), (std::vector<unsigned>{6, 6, 12}));
    EXPECT_FALSE(freshDialog.HasRunningWorkers());
    EXPECT_EQ(freshDialog.Step(), 2);
    EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), Catalogue(128));
}

// Any program can post the dialog's private message numbers to its window.
using WizardForgedMessages = WizardFixture;

TEST_F(WizardForgedMessages, AForgedWorkerEndNeitherWaitsForNorForgetsARunningWorker)
{
    GatedWizard fresh(host, package, volume);
    fresh.tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    GatedDeviceServices& gated = fresh.gated;
    CQVR207Dlg& freshDialog = fresh.dialog;
    HeadlessWindow& freshWindow = fresh.window;
    ASSERT_TRUE(fresh.HoldConnectionCheck());

    // Should the window thread wait for the held worker, this lets it go after a while, so the
    // test fails instead of hanging.
    std::mutex lock;
    std::condition_variable changed;
    bool forgeriesDone = false;
    bool releasedByWatchdog = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(5), [&] { return forgeriesDone; })) {
            releasedByWatchdog = true;
            gated.Release();
        }
    });
    for (const uintptr_t token : {uintptr_t{0}, uintptr_t{1}, uintptr_t{2}, ~uintptr_t{0}}) {
        freshWindow.Send(WM_WORKER_FINISHED, token, 0);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        forgeriesDone = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(releasedByWatchdog) << "the window thread waited for a running worker";
    EXPECT_TRUE(freshDialog.HasRunningWorkers());

    gated.Release();
    ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
    EXPECT_EQ(freshDialog.Step(), 4);
    EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), Catalogue(118));
}

TEST_F(WizardForgedMessages, ForgedButtonAndPageRequestsChangeNothing)
{
    Open();
    window->Click(kIdOk);
    const PageView terms = View();
    ASSERT_EQ(terms.step, 1);
    ASSERT_FALSE(terms.nextEnabled);
    const uintptr_t numbers[] = {0, 1, 2, 3, 1000, ~uintptr_t{0}};
    for (const uintptr_t number : numbers) {
        window->PostToWindow(WM_ENABLE_NEXT, number, 0);
        window->PostToWindow(WM_ENABLE_NEXT, number, 1);
    }
    window->Pump();
    EXPECT_EQ(View(), terms) << "Next enabled on the terms page without agreeing";

    // Composing the terms page anew would take back the Next that agreeing gave.
    window->Click(IDC_RADIO_AGREE);
    const PageView agreed = View();
    ASSERT_TRUE(agreed.nextEnabled);
    for (const uintptr_t number : numbers) {
        window->PostToWindow(WM_SHOW_STEP_PAGE, number, 0);
    }
    window->Pump();
    EXPECT_EQ(View(), agreed);

    // The dialog's own requests still act, each once: a replay of one already handled does not.
    dialog->PostEnableNext(false);
    window->Pump();
    EXPECT_FALSE(window->Enabled(kIdOk));
    window->Click(IDC_RADIO_AGREE);
    const auto handled = window->Handled();
    ASSERT_FALSE(handled.empty());
    ASSERT_EQ(handled.back().message, WM_ENABLE_NEXT);
    window->PostToWindow(WM_ENABLE_NEXT, handled.back().wParam, 0);
    window->Pump();
    EXPECT_TRUE(window->Enabled(kIdOk));
}

using WizardEnding = WizardFixture;

// The lines logged from the first one that begins with `first` on, by their event names.
std::vector<std::wstring> EventsFrom(const RecordingLog& log, const std::wstring& first)
{
    std::vector<std::wstring> events;
    bool from = false;
    for (const std::wstring& line : log.Lines()) {
        from = from || line.rfind(first, 0) == 0;
        if (from) {
            const size_t end = line.find(L'=');
            events.push_back(end == std::wstring::npos ? line : line.substr(0, line.rfind(L' ', end)));
        }
    }
    return events;
}

TEST_F(WizardEnding, WaitsForARunningWorkerBeforeTheDialogEnds)
{
    struct Case {
        const char* name;
        int endResult;
        bool completionCheck;     // else the connection check runs
        bool anotherCheckAsked;   // an arrival during the check asked for one more after it
        std::wstring endLine;     // the line that tells support why the wizard ends
    };
    const Case cases[] = {
        {"Exit confirmed while the connection check runs", kIdCancel, false, false, L"exit confirmed step=3"},
        {"another product met while a completion check runs", kIdOk, true, false,
         L"another product of the maker attached step=11"},
        {"Exit confirmed while a completion check runs and one more is asked for", kIdCancel, true, true,
         L"exit confirmed step=11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedWizard fresh(host, package, volume);
        const FakeDeviceTree::UnitId unit = fresh.tree.AddUnit(L'E', L"QVR-482TN", L"0104");
        GatedDeviceServices& gated = fresh.gated;
        CQVR207Dlg& freshDialog = fresh.dialog;
        HeadlessWindow& freshWindow = fresh.window;
        ASSERT_TRUE(c.completionCheck ? fresh.HoldCompletionCheck() : fresh.HoldConnectionCheck());
        ASSERT_TRUE(freshDialog.HasRunningWorkers());
        if (c.anotherCheckAsked) {
            freshWindow.Send(kMsgDeviceChange, 0x8000, 0);
            freshWindow.Pump();
        }
        const std::wstring messageBefore = freshWindow.Text(IDC_EDIT_MESSAGE);
        const std::wstring upperBefore = freshWindow.Text(IDC_EDIT_UPPER);

        if (c.endResult == kIdCancel) {
            freshWindow.QueueAnswer(kIdOk);
            freshWindow.Click(kIdCancel);
        } else {
            fresh.tree.Unplug(unit);
            fresh.tree.AddOtherMakerProduct(L'F');
            freshWindow.QueueAnswer(kIdOk);
            freshWindow.Send(kMsgDeviceChange, 0x8004, 0);
        }
        EXPECT_TRUE(freshWindow.EndResults().empty()) << "ended while a worker uses the dialog";
        EXPECT_TRUE(freshDialog.IsWaitingForWorkers());
        EXPECT_FALSE(freshWindow.Enabled(kIdOk));
        EXPECT_FALSE(freshWindow.Enabled(kIdCancel));
        EXPECT_FALSE(freshWindow.Enabled(IDC_RADIO_AGREE));

        // Meanwhile nothing new is shown, scanned or started, and Exit asks nothing more.
        freshWindow.Pump();
        freshWindow.Command(kIdCancel);
        freshWindow.Send(kMsgDeviceChange, 0x8000, 0);
        freshWindow.Send(kMsgDeviceChange, 0x8004, 0);
        freshDialog.PostProgress(22, 0);
        freshWindow.Pump();
        EXPECT_EQ(freshWindow.MessageBoxes().size(), 1u);
        EXPECT_TRUE(freshWindow.EndResults().empty());

        gated.Release();
        ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshWindow.EndResults().empty(); }));
        EXPECT_EQ(freshWindow.EndResults(), std::vector<int>{c.endResult});
        EXPECT_FALSE(freshDialog.HasRunningWorkers());
        EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), messageBefore);
        EXPECT_EQ(freshWindow.Text(IDC_EDIT_UPPER), upperBefore);
        EXPECT_FALSE(freshWindow.Enabled(kIdOk));
        // From the end on, the log holds the held worker's own lines and the end, nothing else.
        const std::vector<std::wstring> lines = fresh.log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.endLine), 1);
        EXPECT_EQ(fresh.log.LinesOf(L"worker start").size(), 1u) << "a worker started after the end was confirmed";
        EXPECT_EQ(fresh.log.LinesOf(L"waiting for workers"), std::vector<std::wstring>{L"waiting for workers count=1"});
        for (const std::wstring& event : EventsFrom(fresh.log, L"waiting for workers")) {
            EXPECT_TRUE(event != L"device change" && event != L"presence check" && event != L"worker start" &&
                        event != L"page" && event != L"notification")
                << "logged after the end was confirmed: " << testing::PrintToString(event);
        }
        EXPECT_EQ(fresh.log.Lines().back(), L"workers finished");
    }
}

TEST_F(WizardEnding, ExitWithoutWorkersEndsAtOnceAndCancelLeavesTheWorkerRunning)
{
    GatedWizard fresh(host, package, volume);
    fresh.tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    GatedDeviceServices& gated = fresh.gated;
    CQVR207Dlg& freshDialog = fresh.dialog;
    HeadlessWindow& freshWindow = fresh.window;
    ASSERT_TRUE(fresh.HoldConnectionCheck());

    freshWindow.QueueAnswer(kIdCancel);
    freshWindow.Click(kIdCancel);
    EXPECT_FALSE(freshDialog.IsWaitingForWorkers());
    EXPECT_TRUE(freshWindow.Enabled(kIdCancel));
    gated.Release();
    ASSERT_TRUE(freshWindow.PumpUntil([&] { return !freshDialog.HasRunningWorkers(); }));
    EXPECT_EQ(freshDialog.Step(), 4) << "the worker ran to its end";
    EXPECT_EQ(freshWindow.Text(IDC_EDIT_MESSAGE), Catalogue(118));
    EXPECT_TRUE(freshWindow.EndResults().empty());

    freshWindow.QueueAnswer(kIdOk);
    freshWindow.Click(kIdCancel);
    EXPECT_EQ(freshWindow.EndResults(), std::vector<int>{kIdCancel});
}

TEST_F(WizardEnding, DriveTextSetByAWorkerReachesTheLaterNotification)
{
    Open();
    for (const wchar_t letter : {L'E', L'K', L'Z'}) {
        std::thread worker([this, letter] {
            IWorkerDialog& asWorker = *dialog;
            asWorker.SetDrive(letter);
            asWorker.SetDriveText(letter);
            asWorker.PostProgress(15, 0);
        });
        ASSERT_TRUE(window->PumpUntil([&] { return window->Text(IDC_EDIT_MESSAGE).find(L"空き容量") != std::wstring::npos &&
                                                  window->Text(IDC_EDIT_MESSAGE).find(std::wstring(1, letter) + L" ドライブ") !=
                                                      std::wstring::npos; }));
        worker.join();
        EXPECT_EQ(dialog->Drive(), letter);
    }
}

}  // namespace
