// The diagnostics log of a whole update through the real wizard, application and workers over
// the fakes: what it holds and in what order, what a refused eject and a failed file operation
// leave in it, and that a log which cannot be written changes nothing the owner sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "ProcedureWorld.h"
#include "app/CQVR207App.h"
#include "app/RunLog.h"
#include "device/DeviceEject.h"
#include "fakes/HeadlessWindow.h"
#include "fakes/RecordingLog.h"
#include "platform/LogFile.h"
#include "procedures/Procedures.h"
#include "procedures/TransferSupport.h"
#include "WizardFixture.h"

namespace {

size_t CountOf(const std::vector<PostedMessage>& messages, unsigned message)
{
    size_t count = 0;
    for (const PostedMessage& posted : messages) {
        count += posted.message == message ? 1 : 0;
    }
    return count;
}

// Waits, without handling anything, until `workers` workers in all have posted their end, then
// handles what they posted: the worker's lines all come before the dialog's lines about them.
bool FinishWorkers(HeadlessWindow& window, size_t workers)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountOf(window.Handled(), WM_WORKER_FINISHED) + CountOf(window.Queued(), WM_WORKER_FINISHED) < workers) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    window.Pump();
    return true;
}

// What the owner sees at one point of the road.
std::wstring Seen(HeadlessWindow& window)
{
    std::wstring seen = window.Visible(IDC_EDIT_MESSAGE) ? L"message: " + window.Text(IDC_EDIT_MESSAGE) : L"";
    seen += window.Visible(IDC_EDIT_UPPER) ? L" upper: " + window.Text(IDC_EDIT_UPPER) : L"";
    seen += window.Visible(IDC_PICTURE) ? L" picture " + std::to_wstring(window.Control(IDC_PICTURE).bitmap) : L"";
    seen += window.Enabled(kIdOk) ? L" next" : L" no next";
    for (unsigned code : window.HandledProgressCodes()) {
        seen += L" " + std::to_wstring(code);
    }
    return seen;
}

struct Road {
    std::vector<std::wstring> seen;
    std::vector<std::wstring> volumeAfter;
    size_t ejectRequests = 0;
    int endResult = 0;
};

// The whole update from the program's start to Exit: a fixed disk C: beside the unit on E:,
// both ejects refused once (a window open on the drive) and retried with Next.
Road WalkWholeUpdate(IDiagnosticsLog& log)
{
    TestPackage testPackage = StandardPackage();
    MemoryPackagePlatform package(MakeProgramWithPackage(testPackage));
    FakeDeviceTree tree;
    FakeVolume volume;
    tree.AddFixedDrive(L'C');
    const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    volume.AddDrive(L'E');
    AppServices services{package, tree, volume, log};
    HeadlessDialogHost host;
    Road road;
    host.whileOpen = [&](HeadlessWindow& w) {
        const auto see = [&] { road.seen.push_back(Seen(w)); };
        see();
        w.Click(kIdOk);
        w.Click(IDC_RADIO_AGREE);
        w.Click(kIdOk);
        see();
        w.Click(kIdOk);  // the connection check
        EXPECT_TRUE(FinishWorkers(w, 1));
        see();
        tree.SetEjectRefused(unit, true);
        w.Click(kIdOk);  // the firmware transfer
        EXPECT_TRUE(FinishWorkers(w, 2));
        see();
        tree.SetEjectRefused(unit, false);
        w.Click(kIdOk);  // the eject again, accepted: the unit goes
        w.Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
        see();
        tree.Plug(unit);
        w.Send(kMsgDeviceChange, kDeviceArrival, 0);
        w.Pump();
        see();
        tree.SetEjectRefused(unit, true);
        w.Click(kIdOk);  // the data transfer
        EXPECT_TRUE(FinishWorkers(w, 3));
        see();
        tree.SetEjectRefused(unit, false);
        w.Click(kIdOk);
        w.Send(kMsgDeviceChange, kDeviceRemoveComplete, 0);
        see();
        // The unit installs the update and comes back with the package's version.
        tree.SetRevision(unit, L"0105");
        tree.Plug(unit);
        w.Send(kMsgDeviceChange, kDeviceArrival, 0);
        w.Pump();
        EXPECT_TRUE(FinishWorkers(w, 4));
        see();
        w.QueueAnswer(kIdOk);
        w.Click(kIdCancel);
    };
    LogRunStart(log, package, SystemDescription{L"10.0.19045", true, false});
    CQVR207App app(host, services);
    app.InitInstance();
    road.volumeAfter = volume.Listing(L'E');
    road.ejectRequests = tree.EjectRequests().size();
    return road;
}

TEST(WizardLog, HoldsTheWholeUpdateInOrder)
{
    RecordingLog log;
    const Road road = WalkWholeUpdate(log);
    ASSERT_EQ(road.seen.size(), 9u);
    EXPECT_EQ(road.seen.back().rfind(L"message: " + Catalogue(122), 0), 0u) << "the update completed";

    const std::wstring unitHardwareId = L"hardwareId=\"USB\\\\VID_5E3C&PID_0482&REV_0100\"";
    const std::wstring disk = L"instanceId=\"USBSTOR\\\\DISK&VEN_QVR&PROD_QVR-482TN&REV_";
    const std::wstring fixedC =
        L"drive letter=C result=-1 hardwareId=\"\" instanceId=\"\" model=\"\" version=\"\"";
    const auto unitOnE = [&](const wchar_t* revision) {
        return L"drive letter=E result=1 " + unitHardwareId + L" " + disk + revision +
               L"\\\\012345678901&0\" model=\"3\" version=\"" + revision + L"\"";
    };
    const std::wstring veto =
        L"eject drive=E result=1 configResult=23 vetoType=5 vetoTypeName=OutstandingOpen "
        L"vetoName=\"STORAGE\\\\VOLUME\\\\_??_USBSTOR#DISK&VEN_QVR&PROD_QVR-482TN&REV_0104#012345678901&0#"
        L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}\"";
    const std::vector<std::wstring> expected = {
        L"start program=1.0.6.1 windows=\"10.0.19045\" os=64-bit build=32-bit",
        L"package flags=\"3\" version=\"1.05\"",
        L"page step=0 message=102",
        L"page step=1 message=127",
        L"presence check step=2",
        fixedC,
        unitOnE(L"0104"),
        L"page step=2 message=114",
        L"worker start worker=connection step=3",
        fixedC,
        unitOnE(L"0104"),
        L"versions check=connection device=104 package=105 passes=yes",
        L"notification code=0 value=0",
        // The worker has set step 4 by the time its first notification is handled.
        L"page step=4 message=115",
        L"notification code=1 value=0",
        L"notification code=4 value=0",
        L"page step=4 message=118",
        L"worker start worker=firmware step=5",
        L"session held awake=yes end-blocked=yes step=5",
        fixedC,
        unitOnE(L"0104"),
        L"versions check=firmware device=104 package=105 passes=yes",
        veto,
        L"notification code=5 value=0",
        L"page step=6 message=119",
        L"page step=6 message=120",
        L"session released step=6",
        L"eject drive=E result=0",
        L"page step=7 message=121",
        L"device change event=removal step=7",
        L"presence check step=7",
        fixedC,
        L"device change event=arrival step=7",
        L"notification code=22 value=0",
        L"page step=8 message=149",
        L"worker start worker=data step=9",
        L"session held awake=yes end-blocked=yes step=9",
        fixedC,
        unitOnE(L"0104"),
        L"versions check=data device=104 package=105 passes=yes",
        veto,
        L"notification code=23 value=0",
        L"page step=10 message=151",
        L"page step=10 message=120",
        L"session released step=10",
        L"eject drive=E result=0",
        L"page step=11 message=150",
        L"device change event=removal step=11",
        L"presence check step=11",
        fixedC,
        L"device change event=arrival step=11",
        L"notification code=6 value=0",
        L"worker start worker=completion step=11",
        fixedC,
        unitOnE(L"0105"),
        L"versions check=completion device=105 package=105 passes=yes",
        L"notification code=7 value=0",
        L"page step=11 message=122",
        L"exit confirmed step=11",
        L"end result=2",
    };
    EXPECT_EQ(log.Lines(), expected);
}

// A store that never opens, as a folder that cannot be written: the writer drops every line.
class UnwritableLogStore final : public ILogStore {
public:
    bool Open(uint64_t&) override { return false; }
    bool Size(uint64_t&) override { return false; }
    bool Append(const std::string&) override
    {
        ++appends;
        return false;
    }
    bool StartAnew() override { return false; }
    int appends = 0;
};

// A store that takes a few lines and then fails, as a disk that fills up.
class FillingLogStore final : public ILogStore {
public:
    bool Open(uint64_t& size) override
    {
        size = 0;
        return true;
    }
    bool Size(uint64_t& size) override
    {
        size = 0;
        return true;
    }
    bool Append(const std::string&) override { return ++appends <= 5; }
    bool StartAnew() override { return false; }
    int appends = 0;
};

class TickClock final : public ILogClock {
public:
    std::wstring Timestamp() override { return L"t"; }
};

using WizardLogPages = WizardFixture;

// The package error page is a page like any other: support reads it from its line.
TEST_F(WizardLogPages, ThePackageErrorPageHasItsPageLine)
{
    // The version record is missing: the first page cannot be composed.
    package.SetProgramFile(MakeProgramWithRecords({BytesOf("3")}));
    Open();
    ASSERT_EQ(window->Text(IDC_EDIT_MESSAGE), WithReplaced(Catalogue(112), L"%d", L"110"));
    EXPECT_EQ(log.LinesOf(L"notification"), std::vector<std::wstring>{L"notification code=10 value=110"});
    EXPECT_EQ(log.LinesOf(L"page"), std::vector<std::wstring>{L"page step=0 message=112"});
}

TEST(WizardLog, ALogThatCannotBeWrittenChangesNothingElse)
{
    RecordingLog recording;
    const Road withLog = WalkWholeUpdate(recording);

    UnwritableLogStore unwritable;
    FillingLogStore filling;
    TickClock clock;
    LogFileWriter unwritableLog(unwritable, clock);
    LogFileWriter fillingLog(filling, clock);
    const Road withoutFolder = WalkWholeUpdate(unwritableLog);
    const Road withFullDisk = WalkWholeUpdate(fillingLog);

    EXPECT_EQ(unwritable.appends, 0);
    EXPECT_EQ(filling.appends, 6) << "nothing more is tried after the failed write";
    for (const Road* other : {&withoutFolder, &withFullDisk}) {
        EXPECT_EQ(other->seen, withLog.seen);
        EXPECT_EQ(other->volumeAfter, withLog.volumeAfter);
        EXPECT_EQ(other->ejectRequests, withLog.ejectRequests);
    }
    EXPECT_TRUE(withLog.volumeAfter.empty());
    EXPECT_EQ(withLog.ejectRequests, 4u);
}

// A log whose writing runs out of memory: every line throws std::bad_alloc.
class OutOfMemoryLog final : public IDiagnosticsLog {
public:
    using IDiagnosticsLog::Write;
    void Write(const std::wstring&) override
    {
        ++writes;
        throw std::bad_alloc();
    }
    std::atomic<int> writes{0};
};

// While it lives, every log line's building runs out of memory.
class LineBuildingOutOfMemory {
public:
    LineBuildingOutOfMemory() { SetLogLineOutOfMemoryForTests(true); }
    ~LineBuildingOutOfMemory() { SetLogLineOutOfMemoryForTests(false); }
    LineBuildingOutOfMemory(const LineBuildingOutOfMemory&) = delete;
    LineBuildingOutOfMemory& operator=(const LineBuildingOutOfMemory&) = delete;
};

TEST(WizardLog, ALogThatRunsOutOfMemoryChangesNothingElse)
{
    RecordingLog recording;
    const Road withLog = WalkWholeUpdate(recording);

    // The lines cannot be built: the wizard's, the workers' and those of the page scope's
    // destructor are lost, and nothing else changes.
    RecordingLog unbuilt;
    Road withoutMemoryForLines;
    {
        LineBuildingOutOfMemory outOfMemory;
        withoutMemoryForLines = WalkWholeUpdate(unbuilt);
    }
    EXPECT_TRUE(unbuilt.Lines().empty());

    // The lines are built, but writing them throws.
    OutOfMemoryLog throwing;
    const Road withThrowingLog = WalkWholeUpdate(throwing);
    EXPECT_GT(throwing.writes.load(), 20);

    // And the file writer: no memory for the line's timestamp and UTF-8.
    FillingLogStore store;
    TickClock clock;
    LogFileWriter fileLog(store, clock);
    Road withFileWriter;
    {
        LineBuildingOutOfMemory outOfMemory;
        fileLog.Write(std::wstring(L"a line built before memory ran out"));
        withFileWriter = WalkWholeUpdate(fileLog);
    }
    EXPECT_EQ(store.appends, 0);
    EXPECT_TRUE(fileLog.IsWriting()) << "a lost line does not close the log";

    const Road* const others[] = {&withoutMemoryForLines, &withThrowingLog, &withFileWriter};
    for (const Road* other : others) {
        EXPECT_EQ(other->seen, withLog.seen);
        EXPECT_EQ(other->volumeAfter, withLog.volumeAfter);
        EXPECT_EQ(other->ejectRequests, withLog.ejectRequests);
    }
}

TEST(WizardLog, WorkersWhoseLinesRunOutOfMemoryEndAsWithoutTheLog)
{
    // Each worker road that logs a failure (the device skipped, a copy cut off, a removal that
    // fails in the temporary files' destructor) ends with the same notifications.
    struct Case {
        const char* name;
        WorkerProc procedure;
        int step;
        void (*arrange)(ProcedureWorld&);
    };
    const Case cases[] = {
        {"connection check", ConnectionCheckProc, 3, [](ProcedureWorld&) {}},
        {"connection check, another product", ConnectionCheckProc, 3,
         [](ProcedureWorld& w) { w.tree.AddUnit(L'F', L"QVR-999XX", L"0104"); }},
        {"firmware transfer", FirmwareTransferProc, 5, [](ProcedureWorld&) {}},
        {"firmware copy cut off", FirmwareTransferProc, 5, [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(1); }},
        {"firmware copy corrupted", FirmwareTransferProc, 5,
         [](ProcedureWorld& w) { w.volume.CorruptVolumeCopyAt(1); }},
        {"data copy cut off", DataTransferProc, 9, [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(2); }},
        {"old firmware not removable", FirmwareTransferProc, 5,
         [](ProcedureWorld& w) {
             w.volume.PutFile(L"E:\\QVR482TN.XFW", "old");
             w.volume.FailShellDeleteWith(5);
         }},
        {"folder not made", DataTransferProc, 9, [](ProcedureWorld& w) { w.volume.FailMakeDirectory(true); }},
        {"free space unreadable", FirmwareTransferProc, 5, [](ProcedureWorld& w) { w.volume.FailFreeSpaceQuery(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&c](bool outOfMemory) {
            ProcedureWorld world(c.step);
            c.arrange(world);
            SetLogLineOutOfMemoryForTests(outOfMemory);
            std::thread worker([&] { c.procedure(&world.dialog); });
            worker.join();
            SetLogLineOutOfMemoryForTests(false);
            EXPECT_EQ(world.log.Lines().empty(), outOfMemory);
            return std::make_pair(world.dialog.NotificationCodes(), world.volume.Listing(ProcedureWorld::kDrive));
        };
        const auto withLog = run(false);
        const auto withoutMemoryForLines = run(true);
        EXPECT_EQ(withoutMemoryForLines.first, withLog.first);
        EXPECT_EQ(withoutMemoryForLines.second, withLog.second);
    }
}

TEST(WizardLog, TemporaryFilesThatLogInTheirDestructorSurviveALostLine)
{
    // A temporary file that is gone already: the destructor's removal fails and logs it.
    FakeVolume volume;
    volume.AddDrive(L'E');
    RecordingLog log;
    {
        LineBuildingOutOfMemory outOfMemory;
        TemporaryFiles files(volume, log);
        files.Add(L"E:\\QVR482TN.TMP");
    }
    EXPECT_TRUE(log.Lines().empty());
    OutOfMemoryLog throwing;
    {
        TemporaryFiles files(volume, throwing);
        files.Add(L"E:\\QVR482TN.TMP");
    }
    EXPECT_EQ(throwing.writes.load(), 1);
    // Out of memory anywhere on the destructor's way, one allocation after the other: the line
    // of the failed removal is lost, the destructor still ends. (The fake's own removal needs
    // memory to find its host file; this one refuses at once, as a system call does.)
    class RefusingRemoval final : public FakeVolume {
    public:
        bool RemoveFile(const std::wstring&) override { return false; }
        uint32_t LastErrorCode() const override { return kErrorGenFailure; }
    } refusing;
    for (int k = 1;; ++k) {
        RecordingLog quiet;
        std::optional<FailingAllocation> failing;
        {
            TemporaryFiles files(refusing, quiet);
            files.Add(L"E:\\QVR482TN.TMP");
            failing.emplace(k);
        }
        const bool happened = failing->Happened();
        failing.reset();
        if (!happened) {
            EXPECT_EQ(quiet.Lines().size(), 1u);
            break;
        }
    }
}

TEST(WizardLog, EjectLineTellsAcceptedRefusedAndGone)
{
    struct Case {
        const char* name;
        bool refused;
        bool unplugged;
        std::wstring line;
    };
    const Case cases[] = {
        {"accepted", false, false, L"eject drive=E result=0"},
        {"refused by a window on the drive", true, false,
         L"eject drive=E result=1 configResult=23 vetoType=5 vetoTypeName=OutstandingOpen "
         L"vetoName=\"STORAGE\\\\VOLUME\\\\_??_USBSTOR#DISK&VEN_QVR&PROD_QVR-482TN&REV_0104#012345678901&0#"
         L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}\""},
        {"unit gone with its drive letter", false, true, L"eject drive=E result=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceTree tree;
        const FakeDeviceTree::UnitId unit = tree.AddUnit(L'E');
        tree.SetEjectRefused(unit, c.refused);
        if (c.unplugged) {
            tree.Unplug(unit);
        }
        RecordingLog log;
        EjectDevice(tree, L'E', log);
        EXPECT_EQ(log.Lines(), std::vector<std::wstring>{c.line});
    }
    // A removable drive with no unit behind it: nothing was asked.
    FakeDeviceTree tree;
    tree.AddUsbStick(L'E');
    RecordingLog log;
    EXPECT_EQ(EjectDevice(tree, L'E', log), 1);
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"eject drive=E result=1 device=none"});
}

TEST(WizardLog, FailedFileOperationsCarryTheSystemsCode)
{
    struct Case {
        const char* name;
        WorkerProc procedure;
        int step;
        void (*arrange)(ProcedureWorld&);
        std::wstring event;
        std::wstring ending;  // the line after its source field
        unsigned notification;
    };
    const Case cases[] = {
        {"firmware copy cut off", FirmwareTransferProc, 5, [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(1); },
         L"copy failed", L"path=\"E:\\\\QVR482TN.STG\" error=112", 16},
        {"data copy cut off", DataTransferProc, 9, [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(2); },
         L"copy failed", L"path=\"E:\\\\482TN_UP.STG\\\\B.DAT\" error=112", 16},
        {"old firmware not removable", FirmwareTransferProc, 5,
         [](ProcedureWorld& w) {
             w.volume.PutFile(L"E:\\QVR482TN.XFW", "old");
             w.volume.FailShellDeleteWith(5);
         },
         L"shell delete failed", L"path=\"E:\\\\QVR482TN.XFW\" error=5", 20},
        {"folder not made", DataTransferProc, 9, [](ProcedureWorld& w) { w.volume.FailMakeDirectory(true); },
         L"create folder failed", L"path=\"E:\\\\482TN_UP.STG\" error=5", 16},
        {"staging file not removable", FirmwareTransferProc, 5,
         [](ProcedureWorld& w) {
             w.volume.PutFile(L"E:\\QVR482TN.STG", "cut");
             w.volume.FailShellDeleteWith(5, L".STG");
         },
         L"shell delete failed", L"path=\"E:\\\\QVR482TN.STG\" error=5", 20},
        {"firmware not renamed", FirmwareTransferProc, 5,
         [](ProcedureWorld& w) { w.volume.FailRenamesContaining(L".STG"); }, L"rename failed",
         L"path=\"E:\\\\QVR482TN.STG\" to=\"E:\\\\QVR482TN.XFW\" error=5", 16},
        {"data folder not renamed", DataTransferProc, 9,
         [](ProcedureWorld& w) { w.volume.FailRenamesContaining(L".STG", 32); }, L"rename failed",
         L"path=\"E:\\\\482TN_UP.STG\" to=\"E:\\\\482TN_UP\" error=32", 16},
        {"free space unreadable", FirmwareTransferProc, 5, [](ProcedureWorld& w) { w.volume.FailFreeSpaceQuery(true); },
         L"free space failed", L"path=\"E:\" error=21", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcedureWorld world(c.step);
        c.arrange(world);
        std::thread worker([&] { c.procedure(&world.dialog); });
        worker.join();
        EXPECT_EQ(world.dialog.NotificationCodes().back(), c.notification);
        const std::vector<std::wstring> lines = world.log.LinesOf(c.event);
        ASSERT_EQ(lines.size(), 1u);
        const std::wstring& line = lines.front();
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.ending.size())), c.ending)
            << testing::PrintToString(line);
        // Nothing after the failure claims the unit was ejected.
        EXPECT_TRUE(world.log.LinesOf(L"eject").empty());
    }
}

}  // namespace
