// Sleep, shut-down and log-off while a transfer writes to the unit: the PC is kept awake and the
// session's end is blocked from a transfer's start to its end, whichever way it ends, and the
// window refuses WM_QUERYENDSESSION exactly then; at the session's real end outside a transfer
// the wizard ends and its log is closed.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "WizardFixture.h"
#include "app/CQVR207App.h"
#include "fakes/RecordingSession.h"

namespace {

constexpr intptr_t kLogOffFlag = static_cast<intptr_t>(0x80000000u);  // ENDSESSION_LOGOFF
constexpr unsigned kSessionReasonId = 152;

// A volume that can hold the next copy onto it until the test lets it go, or make every copy
// throw; everything else is the inner volume's.
class HeldCopyVolume final : public IVolumeServices {
public:
    explicit HeldCopyVolume(IVolumeServices& inner) : m_inner(inner) {}

    void HoldNextCopy()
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
    void ThrowOnCopy(bool on) { m_throw = on; }

    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override
    {
        return m_inner.QueryTotalFreeBytes(directory, totalFreeBytes);
    }
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override
    {
        return m_inner.ReadAttributes(path, data);
    }
    bool CopyFileTo(const std::wstring& from, const std::wstring& to, bool failIfExists) override
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_armed) {
                m_armed = false;
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }
        }
        if (m_throw) {
            throw std::bad_alloc();
        }
        return m_inner.CopyFileTo(from, to, failIfExists);
    }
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
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    bool m_released = false;
    std::atomic<bool> m_throw{false};
};

enum class Transfer { Firmware, Data };

const char* NameOf(Transfer transfer)
{
    return transfer == Transfer::Firmware ? "firmware" : "data";
}

// One wizard with the unit on E:, a package with data files, and recording session services;
// Offer() puts it on the page whose Next starts the transfer.
struct SessionWizard {
    explicit SessionWizard(HeadlessDialogHost& host)
        : package(MakeProgramWithPackage(WithData())),
          held(volume),
          services{package, tree, held, log, UncheckedSignatureGate(), session},
          dialog(std::make_unique<CQVR207Dlg>(host, services)),
          window(std::make_unique<HeadlessWindow>(*dialog))
    {
        unit = tree.AddUnit(L'E', L"QVR-482TN", L"0104");
        volume.AddDrive(L'E');
    }
    ~SessionWizard()
    {
        held.Release();
        window.reset();
    }

    static TestPackage WithData()
    {
        TestPackage withData;
        withData.dataFiles = {{"A.DAT", {'a', 'a'}}, {"B.DAT", {'b', 'b', 'b'}}};
        return withData;
    }

    void Offer(Transfer transfer)
    {
        window->Open();
        window->Pump();
        dialog->SetStep(transfer == Transfer::Firmware ? 4 : 8);
        window->EnableControl(kIdOk, true);
    }

    // Next on the offer with the transfer held at its first copy onto the unit.
    bool StartHeld(Transfer transfer)
    {
        Offer(transfer);
        held.HoldNextCopy();
        window->Click(kIdOk);
        return held.WaitUntilHolding();
    }

    bool Finish()
    {
        return window->PumpUntil([this] { return !dialog->HasRunningWorkers(); });
    }

    intptr_t AskToEnd() { return window->Send(kMsgQueryEndSession, 0, kLogOffFlag); }

    MemoryPackagePlatform package;
    FakeDeviceTree tree;
    FakeVolume volume;
    HeldCopyVolume held;
    RecordingLog log;
    RecordingSession session;
    AppServices services;
    std::unique_ptr<CQVR207Dlg> dialog;
    std::unique_ptr<HeadlessWindow> window;
    FakeDeviceTree::UnitId unit{};
};

const std::vector<std::string> kOneHoldAndItsRelease = {"keep awake", "block", "unblock", "allow sleep"};

}  // namespace

using WizardSession = WizardFixture;

// Before, during and after each transfer: the answer to a shut-down's or log-off's question,
// what is held, the reason Windows shows and the log's account of it. A cancelled end changes
// nothing; a forced one while writing leaves the transfer to its end.
TEST_F(WizardSession, EndIsRefusedAndSleepHeldExactlyWhileATransferWrites)
{
    for (const Transfer transfer : {Transfer::Firmware, Transfer::Data}) {
        SCOPED_TRACE(NameOf(transfer));
        SessionWizard w(host);
        w.Offer(transfer);
        EXPECT_EQ(w.AskToEnd(), 1) << "refused on the offer page, before the transfer";
        EXPECT_FALSE(w.session.Awake());
        EXPECT_FALSE(w.session.Blocked());

        w.held.HoldNextCopy();
        w.window->Click(kIdOk);
        ASSERT_TRUE(w.held.WaitUntilHolding());
        const int step = transfer == Transfer::Firmware ? 5 : 9;
        EXPECT_TRUE(w.session.Awake());
        EXPECT_TRUE(w.session.Blocked());
        EXPECT_EQ(w.session.BlockedWindow(), w.window->Handle());
        EXPECT_EQ(w.session.Reason(), Wording(kSessionReasonId));
        EXPECT_EQ(w.AskToEnd(), 0) << "allowed while the transfer writes";
        EXPECT_EQ(w.log.LinesOf(L"session end asked").back(),
                  L"session end asked flags=2147483648 answer=refused step=" + std::to_wstring(step));
        // Another program refused, or the owner cancelled: the transfer goes on, still held.
        w.window->Send(kMsgEndSession, 0, kLogOffFlag);
        EXPECT_TRUE(w.session.Blocked());
        EXPECT_TRUE(w.session.Awake());
        // A forced end (the block cannot hold it): nothing is stopped, the wizard does not end.
        w.window->Send(kMsgEndSession, 1, 0);
        EXPECT_EQ(w.log.LinesOf(L"session end decided").back(),
                  L"session end decided ending=yes flags=0 writing=yes step=" + std::to_wstring(step));
        EXPECT_TRUE(w.window->EndResults().empty());
        EXPECT_TRUE(w.session.Blocked());

        w.held.Release();
        ASSERT_TRUE(w.Finish());
        EXPECT_TRUE(w.window->EndResults().empty());
        EXPECT_EQ(w.dialog->Step(), transfer == Transfer::Firmware ? 7 : 11) << "the transfer ran to its end";
        EXPECT_FALSE(w.session.Awake());
        EXPECT_FALSE(w.session.Blocked());
        EXPECT_EQ(w.AskToEnd(), 1) << "refused after the transfer's end";
        EXPECT_EQ(w.session.Requests(), kOneHoldAndItsRelease);
        EXPECT_EQ(w.session.Problems(), std::vector<std::string>{});
        EXPECT_EQ(w.log.LinesOf(L"session held").size(), 1u);
        EXPECT_EQ(w.log.LinesOf(L"session released").size(), 1u);
    }
}

// However a transfer ends, what it held is given back once, on the window's thread.
TEST_F(WizardSession, EveryWayATransferEndsReleasesTheSession)
{
    enum class Ending { Done, NoFreeSpace, Exception, UnitGone, ExitConfirmed, WindowGone };
    struct Case {
        const char* name;
        Ending ending;
        unsigned lastCode;  // the transfer's last notification; 0: not looked at
    };
    const Case cases[] = {
        {"done", Ending::Done, 0},
        {"not enough free space", Ending::NoFreeSpace, 15},
        {"an exception out of the copy", Ending::Exception, 16},
        {"the unit gone before Next", Ending::UnitGone, 11},
        {"Exit confirmed while it writes", Ending::ExitConfirmed, 0},
        {"the window destroyed before its end is handled", Ending::WindowGone, 0},
    };
    for (const Transfer transfer : {Transfer::Firmware, Transfer::Data}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(transfer)) + ": " + c.name);
            SessionWizard w(host);
            switch (c.ending) {
            case Ending::Done:
                w.Offer(transfer);
                w.window->Click(kIdOk);
                break;
            case Ending::NoFreeSpace:
                w.volume.SetFreeBytes(L'E', 1);
                w.Offer(transfer);
                w.window->Click(kIdOk);
                break;
            case Ending::Exception:
                w.held.ThrowOnCopy(true);
                w.Offer(transfer);
                w.window->Click(kIdOk);
                break;
            case Ending::UnitGone:
                w.Offer(transfer);
                w.tree.Unplug(w.unit);
                w.window->Click(kIdOk);
                break;
            case Ending::ExitConfirmed:
                ASSERT_TRUE(w.StartHeld(transfer));
                w.window->QueueAnswer(kIdOk);
                w.window->Click(kIdCancel);
                ASSERT_TRUE(w.dialog->IsWaitingForWorkers());
                EXPECT_EQ(w.AskToEnd(), 0) << "allowed while the end waits for the transfer";
                EXPECT_TRUE(w.session.Awake());
                w.held.Release();
                break;
            case Ending::WindowGone:
                ASSERT_TRUE(w.StartHeld(transfer));
                w.held.Release();
                // Windows destroys the window; the dialog joins the transfer without its end
                // message ever being handled.
                w.window.reset();
                break;
            }
            if (w.window) {
                ASSERT_TRUE(w.Finish());
                if (c.lastCode != 0) {
                    ASSERT_FALSE(w.window->HandledProgressCodes().empty());
                    EXPECT_EQ(w.window->HandledProgressCodes().back(), c.lastCode);
                }
                if (c.ending == Ending::ExitConfirmed) {
                    EXPECT_EQ(w.window->EndResults(), std::vector<int>{kIdCancel});
                }
                EXPECT_EQ(w.AskToEnd(), 1);
            }
            EXPECT_FALSE(w.session.Awake());
            EXPECT_FALSE(w.session.Blocked());
            EXPECT_EQ(w.session.Requests(), kOneHoldAndItsRelease);
            EXPECT_EQ(w.session.Problems(), std::vector<std::string>{});
        }
    }
}

// A transfer whose start runs out of memory at any allocation, the thread's own among them,
// leaves nothing held once it has not started or has ended.
TEST_F(WizardSession, ATransferStartThatRunsOutOfMemoryLeavesNothingHeld)
{
    bool failed = true;
    bool startFailed = false;
    for (int k = 1; failed; ++k) {
        ASSERT_LT(k, 10000) << "the start never ran without a failed allocation";
        SCOPED_TRACE(k);
        SessionWizard w(host);
        w.Offer(Transfer::Firmware);
        {
            const FailingAllocation failing(k);
            try {
                w.window->Command(kIdOk);
            } catch (const std::bad_alloc&) {
                // As the window's own message handling does: the message is left unhandled.
            }
            failed = failing.Happened();
        }
        ASSERT_TRUE(w.Finish());
        startFailed = startFailed || !w.log.LinesOf(L"worker start failed").empty();
        EXPECT_FALSE(w.session.Awake());
        EXPECT_FALSE(w.session.Blocked());
        EXPECT_EQ(w.session.Problems(), std::vector<std::string>{});
        EXPECT_EQ(w.AskToEnd(), 1);
    }
    EXPECT_TRUE(startFailed) << "no round failed inside the start";
}

// The session's end outside a transfer: the wizard ends as after a confirmed Exit, and the log
// gets its last line before the handler returns (Windows may end the process right after), once
// only; a cancelled end changes nothing. The other workers hold nothing.
TEST_F(WizardSession, SessionEndOutsideATransferEndsTheWizardAndClosesTheLog)
{
    tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    RecordingSession session;
    AppServices withSession{package, tree, volume, log, UncheckedSignatureGate(), session};
    HeadlessDialogHost appHost;
    appHost.whileOpen = [&](HeadlessWindow& open) {
        // The connection check writes nothing to the unit: no hold, the end is allowed.
        open.Click(kIdOk);
        open.Click(IDC_RADIO_AGREE);
        open.Click(kIdOk);
        open.Click(kIdOk);
        ASSERT_TRUE(open.PumpUntil([&] {
            for (const PostedMessage& handled : open.Handled()) {
                if (handled.message == WM_WORKER_FINISHED) {
                    return true;
                }
            }
            return false;
        }));
        ASSERT_EQ(open.HandledProgressCodes(), (std::vector<unsigned>{0, 1, 4}));
        EXPECT_EQ(open.Send(kMsgQueryEndSession, 0, 0), 1);
        open.Send(kMsgEndSession, 0, 0);
        EXPECT_TRUE(open.EndResults().empty()) << "a cancelled end ended the wizard";
        EXPECT_EQ(open.Send(kMsgQueryEndSession, 0, kLogOffFlag), 1);
        open.Send(kMsgEndSession, 1, kLogOffFlag);
        EXPECT_EQ(open.EndResults(), std::vector<int>{kIdCancel});
        EXPECT_EQ(log.Lines().back(), L"end result=2 by=session");
    };
    CQVR207App app(appHost, withSession);
    app.InitInstance();
    const std::vector<std::wstring> lines = log.Lines();
    EXPECT_EQ(log.LinesOf(L"end"), std::vector<std::wstring>{L"end result=2 by=session"});
    EXPECT_EQ(lines.back(), L"end result=2 by=session");
    EXPECT_EQ(log.LinesOf(L"session end decided"),
              (std::vector<std::wstring>{L"session end decided ending=no flags=0 writing=no step=4",
                                         L"session end decided ending=yes flags=2147483648 writing=no step=4"}));
    EXPECT_EQ(session.Requests(), std::vector<std::string>{});
}
