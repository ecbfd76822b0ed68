#include "walk/Walk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/CQVR207App.h"
#include "app/CQVR207Dlg.h"
#include "demo/EmulatedUnit.h"
#include "demo/EmulatedVolume.h"
#include "fakes/FakeDeviceTree.h"
#include "fakes/FakeVolume.h"
#include "platform/Notifications.h"
#include "fakes/VolumeUnitStorage.h"
#include "fakes/HeadlessWindow.h"
#include "fakes/MemoryPackagePlatform.h"
#include "fakes/RecordingSession.h"
#include "fakes/TestPackages.h"
#include "wording/MessageWording.h"
#include "res/resource.h"
#include "walk/WalkModel.h"
#include "walk/WalkTable.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kUnitLetter = L'E';
constexpr wchar_t kOtherLetter = L'F';
// The emulated volumes live on drives of the fake file services that the wizard never sees.
constexpr wchar_t kUnitFolderDrive = L'U';
constexpr wchar_t kOtherFolderDrive = L'O';
constexpr int kPackageVersion = 105;
// The names the program writes under before a file is whole; the unit installs only from the
// firmware's own name and the data folder.
const std::wstring kFirmwareStaging = L"QVR482TN.STG";
const std::wstring kDataStaging = L"482TN_UP.STG";
// The name an old data folder is removed under; a pull part way through its removal leaves it.
const std::wstring kDataRemoval = L"482TN_UP.OLD";
constexpr auto kQuietTimeout = std::chrono::seconds(10);
// The events a walk's closing Exit may take to reach the end of every worker, judged.
constexpr unsigned kClosingEvents = 400;
constexpr uint32_t kErrorDeviceNotConnected = 1167;  // a copy cut off by the unit's removal

constexpr unsigned kTextExitQuestion = 104;
constexpr unsigned kTextCaption = 105;
constexpr unsigned kTextCompleted = 122;
constexpr unsigned kTextOtherProduct = 129;

// The moment seeds: above every random seed, each names a transfer, an action, a removal policy
// and a call.
constexpr uint64_t kMomentSeeds = uint64_t{1} << 40;
struct Moment {
    bool on = false;
    bool firmware = true;
    MomentAction action = MomentAction::Exit;
    bool cachedVolume = false;
    unsigned call = 0;
};
Moment MomentOf(uint64_t seed)
{
    Moment moment;
    if (seed < kMomentSeeds) {
        return moment;
    }
    const uint64_t code = seed - kMomentSeeds;
    moment.on = true;
    moment.call = static_cast<unsigned>(code % 256);
    moment.firmware = (code / 256) % 2 == 0;
    moment.action = (code / 512) % 2 == 0 ? MomentAction::Exit : MomentAction::Pull;
    moment.cachedVolume = (code / 1024) % 2 == 1;
    return moment;
}

// ---------------------------------------------------------------------------------------------
// The package every walk carries, and the bytes its update files must have on the unit.
struct WalkPackage {
    std::vector<uint8_t> program;
    std::string firmwareName;
    std::string firmware;
    std::map<std::wstring, std::string> dataFiles;  // by name
};

std::string Bytes(size_t size, unsigned salt)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131 + salt * 17 + (i >> 7)) & 0xFF);
    }
    return text;
}

const WalkPackage& Package()
{
    static const WalkPackage package = [] {
        TestPackage test;
        test.flags = "3";
        test.version = "1.05";
        const std::string firmware = Bytes(3000, 1);
        test.firmware = TestPackageFile{"QVR482TN.XFW", std::vector<uint8_t>(firmware.begin(), firmware.end())};
        const std::pair<const char*, size_t> data[] = {{"FONTA.DAT", 700}, {"JIS01.DAT", 1500}, {"MAP.DAT", 1}};
        WalkPackage built;
        unsigned salt = 2;
        for (const auto& file : data) {
            const std::string bytes = Bytes(file.second, salt++);
            test.dataFiles.push_back(TestPackageFile{file.first, std::vector<uint8_t>(bytes.begin(), bytes.end())});
            const std::string name = file.first;
            built.dataFiles[std::wstring(name.begin(), name.end())] = bytes;
        }
        built.program = MakeProgramWithPackage(test);
        built.firmwareName = "QVR482TN.XFW";
        built.firmware = firmware;
        return built;
    }();
    return package;
}

// The same package with a file count that names one data file more than it holds.
const std::vector<uint8_t>& PackageWithCountTooLarge()
{
    static const std::vector<uint8_t> program = [] {
        TestPackage test;
        test.flags = "3";
        test.version = "1.05";
        const std::string firmware = Package().firmware;
        test.firmware = TestPackageFile{"QVR482TN.XFW", std::vector<uint8_t>(firmware.begin(), firmware.end())};
        for (const auto& file : Package().dataFiles) {
            const std::string name(file.first.begin(), file.first.end());
            test.dataFiles.push_back(TestPackageFile{name, std::vector<uint8_t>(file.second.begin(), file.second.end())});
        }
        test.fileCount = std::to_string(2 + test.dataFiles.size());
        return MakeProgramWithPackage(test);
    }();
    return program;
}

// The unit conditions a cooperative owner meets, one per walk: each calls for its own result.
enum class Road {
    Sound, SameVersion, NewerVersion, Sibling, Full, WriteProtected, Unreadable, KeepsOld, WindowOpen,
    OtherProduct, Unplugged, Damaged, SignatureRefused,
    OldFolder,           // an earlier run's data folder on the unit: the firmware's re-plug completes the update
    OldFolderProtected,  // the same on a unit that keeps its version, write-protected before the data
    SignatureNever,      // Windows never answers about the signature: Exit while the transfer waits for it
    FilesStay,           // write-protected before the data's re-plug: updated, the files cannot be removed
    OldFolderAtData,     // an earlier run's data folder put on the unit after the firmware: replaced
    // The unit pulled out during a copy of the firmware or of the data and plugged back in: the
    // failure page, nothing half-written under the unit's names, and a second run of the
    // wizard over the same unit completes the update.
    CutFirmware,
    CutData,
    Count
};
const char* RoadName(Road road)
{
    static const char* const kNames[] = {"sound", "same-version", "newer-version", "sibling", "full",
                                         "write-protected", "unreadable", "keeps-old", "window-open",
                                         "other-product", "unplugged", "damaged-package", "signature-refused",
                                         "old-folder", "old-folder-protected", "signature-never",
                                         "files-stay", "old-folder-at-data", "cut-firmware", "cut-data"};
    return kNames[static_cast<int>(road)];
}
static_assert(static_cast<size_t>(Road::Count) == kCooperativeRoads, "one name per road");
constexpr unsigned kCooperativeBound = 400;  // events a cooperative owner may need at most

bool OnUnit(const std::wstring& path)
{
    return path.size() >= 2 && path[1] == L':' && (path[0] == kUnitLetter || path[0] == kUnitLetter + 32);
}

// "E:\482TN_UP\X.DAT" -> "482TN_UP\X.DAT"; the path inside the unit's volume.
std::wstring InsideUnit(const std::wstring& path)
{
    std::wstring rest = path.size() > 3 ? path.substr(3) : std::wstring();
    while (!rest.empty() && rest.back() == L'\0') {
        rest.pop_back();
    }
    return rest;
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow += c < 128 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// ---------------------------------------------------------------------------------------------
// Watchdog: one walk event at a time is timed; the current walk is kept for the report.
std::mutex g_watchLock;
std::vector<std::string>* g_watchEvents = nullptr;
uint64_t g_watchSeed = 0;
std::atomic<int64_t> g_lastBeat{0};
std::atomic<bool> g_watchActive{false};

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void Beat()
{
    g_lastBeat.store(NowMs());
}

// ---------------------------------------------------------------------------------------------
// The gate: every call a worker makes into the device or file services waits here until the
// walk lets it through. The user-interface thread (the walk's own) passes at once.
class Gate {
public:
    struct Ticket {
        uint64_t id = 0;
        std::string op;
        std::wstring path;
        bool copyOntoUnit = false;
        bool withheld = false;  // granted only by ReleaseWithheld or the end of the walk
        bool granted = false;
        bool cut = false;
        // Woken alone when the ticket is granted: the other waiting workers sleep on.
        std::shared_ptr<std::condition_variable> wake;
    };

    void SetUiThread(std::thread::id id) { m_ui = id; }

    // Returns true when the walk cuts this copy off by pulling the unit.
    bool Pass(const char* op, const std::wstring& path, bool copyOntoUnit, bool withheld = false)
    {
        return PassUnless(op, path, copyOntoUnit, withheld, [] { return false; });
    }

    // As Pass, but a thread for which `done` already holds under the gate's lock does not wait:
    // a wait that another thread ends (ReleaseWithheld) cannot miss its release.
    template <typename Done>
    bool PassUnless(const char* op, const std::wstring& path, bool copyOntoUnit, bool withheld, Done done)
    {
        if (std::this_thread::get_id() == m_ui) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_open || done()) {
            return false;
        }
        auto ticket = std::make_shared<Ticket>();
        ticket->id = ++m_lastId;
        ticket->op = op;
        ticket->path = path;
        ticket->copyOntoUnit = copyOntoUnit;
        ticket->withheld = withheld;
        ticket->wake = std::make_shared<std::condition_variable>();
        m_pending.push_back(ticket);
        m_changed.notify_all();
        ticket->wake->wait(lock, [&] { return ticket->granted || m_open; });
        return ticket->cut;
    }

    void WorkerStarted()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_started;
    }
    void WorkerNotStarted()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_started;
    }
    void WorkerFinished()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_finished;
        m_changed.notify_all();
    }
    int Alive() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_started - m_finished;
    }

    // Waits until every running worker waits at the gate or has finished.
    bool WaitQuiet()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kQuietTimeout, [&] {
            return m_open || static_cast<int>(m_pending.size()) == m_started - m_finished;
        });
    }

    std::vector<Ticket> Pending() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Ticket> pending;
        for (const auto& ticket : m_pending) {
            pending.push_back(*ticket);
        }
        return pending;
    }
    // The tickets the walk may grant: all but the withheld ones.
    std::vector<Ticket> Grantable() const
    {
        std::vector<Ticket> grantable;
        for (const Ticket& ticket : Pending()) {
            if (!ticket.withheld) {
                grantable.push_back(ticket);
            }
        }
        return grantable;
    }

    // Lets every withheld ticket of `op` through: what its threads wait for has happened.
    void ReleaseWithheld(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if ((*it)->withheld && (*it)->op == op) {
                (*it)->granted = true;
                (*it)->wake->notify_one();
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        m_changed.notify_all();
    }

    void Grant(uint64_t id, bool cut)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->granted = true;
                (*it)->cut = cut;
                (*it)->wake->notify_one();
                m_pending.erase(it);
                break;
            }
        }
        m_changed.notify_all();
    }

    // From now on nothing waits: the end of the walk.
    // Calls wait again: a second run of the wizard over the same unit.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = false;
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        for (const auto& ticket : m_pending) {
            ticket->wake->notify_one();
        }
        m_pending.clear();
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Ticket>> m_pending;
    std::thread::id m_ui;
    uint64_t m_lastId = 0;
    int m_started = 0;
    int m_finished = 0;
    bool m_open = false;
};

// When the program's verdict on its own signature comes: at the first question, when the walk
// lets the check's question to Windows through (late), or not before the walk ends (never).
enum class VerdictTiming { AtOnce, Late, Never };
const char* VerdictTimingName(VerdictTiming timing)
{
    return timing == VerdictTiming::AtOnce ? "at-once" : timing == VerdictTiming::Late ? "late" : "never";
}

// The program's signature gate as the interface describes it: the first Verdict call decides
// (the check the dialog starts beside the first page), other callers wait for that verdict
// until the wizard ends their waits. The question to Windows and each wait stop at the walk's
// gate, so that a seed decides when the answer comes.
class WalkSignatureGate final : public ISignatureGate {
public:
    WalkSignatureGate(Gate& gate, bool refused, VerdictTiming timing) : m_gate(gate), m_refused(refused), m_timing(timing)
    {
    }
    bool Decided() override { return m_decided.load(); }
    SignatureVerdict Verdict() override
    {
        bool decider = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_decided.load() && !m_deciding) {
                m_deciding = true;
                m_decider = std::this_thread::get_id();
                decider = true;
            }
        }
        if (decider) {
            if (m_timing != VerdictTiming::AtOnce) {
                m_gate.Pass("signature", L"", false, m_timing == VerdictTiming::Never);
            }
            m_decided.store(true);
            m_gate.ReleaseWithheld("verdict-wait");
            return Decision();
        }
        m_gate.PassUnless("verdict-wait", L"", false, true, [this] { return m_decided.load() || m_waitsEnded.load(); });
        if (m_decided.load()) {
            return Decision();
        }
        SignatureVerdict undecided;
        undecided.undecided = true;
        return undecided;
    }
    void EndWaits() override
    {
        m_waitsEnded.store(true);
        m_gate.ReleaseWithheld("verdict-wait");
    }
    // Whether the calling thread is the one that decides: the dialog's signature check.
    bool OnCheckThread() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_deciding && m_decider == std::this_thread::get_id();
    }
    void CheckEnded()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_decider = std::thread::id();
    }

private:
    SignatureVerdict Decision() const
    {
        SignatureVerdict verdict;
        verdict.refused = m_refused;
        verdict.errorCode = m_refused ? 116 : 0;
        return verdict;
    }

    Gate& m_gate;
    const bool m_refused;
    const VerdictTiming m_timing;
    mutable std::mutex m_lock;
    bool m_deciding = false;
    std::thread::id m_decider;
    std::atomic<bool> m_decided{false};
    std::atomic<bool> m_waitsEnded{false};
};

class Walker;

// ---------------------------------------------------------------------------------------------
// The device services as the wizard sees them: the emulated unit, behind the gate. A scan
// stops at its start and at its list of USB devices, an eject at its request; the queries in
// between pass, which keeps a walk quick without losing a moment that matters.
class GatedDevice final : public IDeviceServices {
public:
    GatedDevice(IDeviceServices& inner, Gate& gate, Walker& walker) : m_inner(inner), m_gate(gate), m_walker(walker)
    {
    }
    uint32_t LogicalDriveMask() override
    {
        m_gate.Pass("drives", L"", false);
        return m_inner.LogicalDriveMask();
    }
    unsigned DriveType(const std::wstring& rootPath) override
    {
        return m_inner.DriveType(rootPath);
    }
    bool HasDosDeviceName(const std::wstring& deviceName) override
    {
        return m_inner.HasDosDeviceName(deviceName);
    }
    bool VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName) override
    {
        return m_inner.VolumeNameForMountPoint(mountPoint, volumeName);
    }
    std::unique_ptr<IUsbDeviceList> OpenPresentUsbDevices() override
    {
        m_gate.Pass("usb-list", L"", false);
        return m_inner.OpenPresentUsbDevices();
    }
    bool FirstChild(DeviceNode node, DeviceNode& child) override
    {
        return m_inner.FirstChild(node, child);
    }
    bool InstanceId(DeviceNode node, std::wstring& instanceId) override
    {
        return m_inner.InstanceId(node, instanceId);
    }
    bool VolumeInterfaces(const std::wstring& instanceId, bool allDevices, std::vector<std::wstring>& paths,
                          uint32_t& reportedSize) override
    {
        return m_inner.VolumeInterfaces(instanceId, allDevices, paths, reportedSize);
    }
    bool RemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds) override
    {
        return m_inner.RemovalRelations(instanceId, instanceIds);
    }
    bool RequestEject(DeviceNode node, EjectVeto& veto) override;

private:
    IDeviceServices& m_inner;
    Gate& m_gate;
    Walker& m_walker;
};

// The file services as the wizard sees them: the emulated volume, behind the gate.
class GatedVolume final : public IVolumeServices {
public:
    GatedVolume(IVolumeServices& inner, FakeVolume& files, EmulatedUnit& unit, Gate& gate, Walker& walker)
        : m_inner(inner), m_files(files), m_unit(unit), m_gate(gate), m_walker(walker)
    {
    }
    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override
    {
        m_gate.Pass("free-space", directory, false);
        // A drive that has gone cannot be asked about, as Windows answers for a missing letter.
        if (OnUnit(directory) && !m_unit.State().plugged) {
            return Failed(kErrorPathNotFound);
        }
        return Forwarded(m_inner.QueryTotalFreeBytes(directory, totalFreeBytes));
    }
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override
    {
        m_gate.Pass("attributes", path, false);
        return Forwarded(m_inner.ReadAttributes(path, data));
    }
    bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) override;
    CopyVerification VerifyCopy(const std::wstring& source, const std::wstring& destination) override
    {
        m_gate.Pass("verify", destination, false);
        return m_inner.VerifyCopy(source, destination);
    }
    bool RemoveFile(const std::wstring& path) override;
    bool TruncateFile(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override
    {
        m_gate.Pass("make-folder", path, false);
        return Forwarded(m_inner.MakeDirectory(path));
    }
    bool RenameObject(const std::wstring& from, const std::wstring& to) override
    {
        m_gate.Pass("rename", from, false);
        return Forwarded(m_inner.RenameObject(from, to));
    }
    bool FlushToDevice(const std::wstring& path) override
    {
        m_gate.Pass("flush", path, false);
        return Forwarded(m_inner.FlushToDevice(path));
    }
    int ShellDelete(WindowHandle owner, const std::wstring& sourceList) override;
    uint32_t LastErrorCode() const override { return t_own ? t_error : m_inner.LastErrorCode(); }
    // The source of the copy onto the unit that waits at the gate for `destination`.
    std::wstring CopySource(const std::wstring& destination)
    {
        std::lock_guard<std::mutex> lock(m_sourcesLock);
        const auto found = m_copySources.find(destination);
        return found == m_copySources.end() ? std::wstring() : found->second;
    }

private:
    bool Forwarded(bool ok)
    {
        if (!ok) {
            t_own = false;
        }
        return ok;
    }
    static bool Failed(uint32_t error)
    {
        t_own = true;
        t_error = error;
        return false;
    }

    IVolumeServices& m_inner;
    FakeVolume& m_files;
    EmulatedUnit& m_unit;
    Gate& m_gate;
    Walker& m_walker;
    std::mutex m_sourcesLock;
    std::map<std::wstring, std::wstring> m_copySources;
    static thread_local bool t_own;
    static thread_local uint32_t t_error;
};
thread_local bool GatedVolume::t_own = false;
thread_local uint32_t GatedVolume::t_error = 0;

// The log: kept in memory; it tells the gate when the dialog starts a worker.
class WalkLog final : public IDiagnosticsLog {
public:
    explicit WalkLog(Gate& gate) : m_gate(gate) {}
    // Told of each worker the dialog starts, on the window's thread.
    void SetStartListener(std::function<void(const std::wstring&)> listener) { m_onStart = std::move(listener); }
    void Write(const std::wstring& line) override
    {
        if (line.rfind(L"worker start worker=", 0) == 0) {
            m_gate.WorkerStarted();
            if (m_onStart) {
                m_onStart(line);
            }
        } else if (line.rfind(L"worker start failed", 0) == 0) {
            m_gate.WorkerNotStarted();
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::wstring> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

private:
    Gate& m_gate;
    std::function<void(const std::wstring&)> m_onStart;
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_lines;
};

// The window: posted messages wait in a queue of the walk's own, handled one by one as the
// walk decides; message boxes are answered by the walk.
// A worker posts: at its end the walk judges what a transfer left (defined after the walker).
void NoteWorkerPost(Walker& walker, unsigned message, uintptr_t wParam);

class WalkWindow final : public HeadlessWindow {
public:
    WalkWindow(CDialog& dialog, Walker& walker, Gate& gate) : HeadlessWindow(dialog), m_walker(walker), m_gate(gate)
    {
    }

    // Every post, with whether the window's own thread made it, for the model to judge.
    struct Post {
        bool fromWindowThread;
        bool fromSignatureCheck;
        PostedMessage message;
    };
    void SetWindowThread(std::thread::id id) { m_windowThread = id; }
    void SetSignatureGate(WalkSignatureGate* signature) { m_signature = signature; }
    std::vector<Post> TakePosts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Post> posts;
        posts.swap(m_posts);
        return posts;
    }

    bool PostToWindow(unsigned message, uintptr_t wParam, intptr_t lParam) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_queue.push_back(PostedMessage{message, wParam, lParam});
            const bool fromCheck = m_signature != nullptr && m_signature->OnCheckThread();
            // The focus check after an activation is the window's own business, judged by where
            // the focus is once it is handled, not by the model of the pages.
            if (message != WM_CHECK_FOCUS) {
                m_posts.push_back(Post{std::this_thread::get_id() == m_windowThread, fromCheck,
                                       PostedMessage{message, wParam, lParam}});
            }
            if (fromCheck && message == WM_WORKER_FINISHED) {
                // The check's last word: a later thread may get its id.
                m_signature->CheckEnded();
            }
        }
        NoteWorkerPost(m_walker, message, wParam);
        if (message == WM_WORKER_FINISHED) {
            m_gate.WorkerFinished();
        }
        return true;
    }
    bool QueueEmpty() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queue.empty();
    }
    // Whether a focus check waits in the queue.
    bool FocusCheckQueued() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const PostedMessage& message : m_queue) {
            if (message.message == WM_CHECK_FOCUS) {
                return true;
            }
        }
        return false;
    }
    bool TakeFirst(PostedMessage& message)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_queue.empty()) {
            return false;
        }
        message = m_queue.front();
        m_queue.pop_front();
        return true;
    }
    unsigned FirstMessage() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queue.empty() ? 0 : m_queue.front().message;
    }

    int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons) override;
    void SetControlText(int id, const std::wstring& text) override;

private:
    Walker& m_walker;
    Gate& m_gate;
    mutable std::mutex m_lock;
    std::deque<PostedMessage> m_queue;
    std::vector<Post> m_posts;
    std::thread::id m_windowThread;
    WalkSignatureGate* m_signature = nullptr;
};

// ---------------------------------------------------------------------------------------------
class Walker {
public:
    Walker(uint64_t seed, WalkStats* stats)
        : m_rng(seed), m_pullRng(seed * 0xD1B54A32D192ED03ull + 0x8BB84B93962EACC9ull), m_stats(stats)
    {
        m_result.seed = seed;
        m_pcRng.seed(seed * 0xA0761D6478BD642Full + 0xE7037ED1A0B428DBull);
        m_sessionRng.seed(seed * 0xD1B54A32D192ED03ull + 0x8BB84B93962EACC9ull);
        m_gate.SetUiThread(std::this_thread::get_id());
        m_files.FlushToHostDisk(false);
        m_files.AddDrive(kUnitFolderDrive);
        m_files.AddDrive(kOtherFolderDrive);
        m_platform.AddFixedDrive(L'C');
        EmulatedUnitSetup setup;
        setup.unitLetter = kUnitLetter;
        setup.otherLetter = kOtherLetter;
        setup.unitFolder = std::wstring{kUnitFolderDrive, L':'};
        setup.otherFolder = std::wstring{kOtherFolderDrive, L':'};
        const unsigned versionPick = Uniform(20);
        setup.version = versionPick == 0 ? kPackageVersion : versionPick == 1 ? kPackageVersion + 1 : 104;
        setup.packageVersion = kPackageVersion;
        setup.plugged = Uniform(10) < 6;
        // The volume's removal policy and what each pull keeps come from generators of their
        // own, so that the owner's events of a seed stay what they were.
        setup.removalPolicy = m_pullRng() % 2 == 0 ? RemovalPolicy::QuickRemoval : RemovalPolicy::BetterPerformance;
        m_moment = MomentOf(seed);
        if (m_moment.on) {
            setup.removalPolicy = m_moment.cachedVolume ? RemovalPolicy::BetterPerformance : RemovalPolicy::QuickRemoval;
        }
        m_chaos = Uniform(4);
        m_unit = std::make_unique<EmulatedUnit>(m_platform, m_storage, setup);
        m_unitVolume = std::make_unique<EmulatedVolumeServices>(m_files, *m_unit);
        // A pull keeps each change that had not reached the device yet, or not, at random.
        m_unit->SetPullChooser([this](const std::vector<WriteBackModel::Change>& pending) {
            std::vector<bool> kept(pending.size());
            for (size_t i = 0; i < kept.size(); ++i) {
                kept[i] = m_pullRng() % 2 == 0;
            }
            return kept;
        });
        m_device = std::make_unique<GatedDevice>(*m_unit, m_gate, *this);
        m_volume = std::make_unique<GatedVolume>(*m_unitVolume, m_files, *m_unit, m_gate, *this);
        m_unit->SetEjectListener([this](const VolumeChange& change) {
            if (m_window != nullptr && change.unitMask != 0) {
                m_window->PostToWindow(kMsgDeviceChange, change.arrival ? kDeviceArrival : kDeviceRemoveComplete, 0);
            }
        });
        ChooseRoad(seed);
        // Some cooperative owners are hasty over a slow window: every worker runs as far as it
        // can and Next is pressed as soon as it can be, before the window handles what the
        // workers posted, so that the pages of earlier steps still stand while a transfer ends.
        // A generator of its own decides, so that the road of a seed stays what it was.
        std::mt19937_64 hasty(seed * 0x94D049BB133111EBull + 0xBF58476D1CE4E5B9ull);
        m_hasty = m_cooperative && !m_moment.on && hasty() % 3 == 0;
        // On the roads of a window open on the drive and of a unit plugged in late, a hasty
        // owner also pulls the unit once just after starting one of the transfers (which then
        // does not find it) and plugs it back: the page of the missing unit stands while the
        // next try ends. With the window, it is opened again before the data.
        m_hastyPullAt = hasty() % 2 == 0 ? 5 : 9;
        // A quarter of the units carry what earlier runs left under the staging
        // names (a generator of its own decides, so that the owner's events stay what they were):
        // a cut firmware copy, a staging data folder with a cut copy, a removal folder with an
        // old file; each on its own, so that the transfers' removal of leftovers is walked.
        std::mt19937_64 leftovers(seed * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull);
        // Of the cooperative roads, those that end on 122 over a writable unit take them too,
        // and the full unit's, whose transfer removes them before it finds too little room.
        const bool leftoverRoad = !m_cooperative || m_road == Road::Sound || m_road == Road::Unplugged ||
                                  m_road == Road::WindowOpen || m_road == Road::Full;
        if (!m_moment.on && leftoverRoad && leftovers() % 4 == 0) {
            const std::wstring root{kUnitFolderDrive, L':', L'\\'};
            if (leftovers() % 2 == 0) {
                m_files.PutFile(root + kFirmwareStaging, Package().firmware.substr(0, Package().firmware.size() / 2));
                m_leftovers += "+firmware-staging";
            }
            if (leftovers() % 2 == 0) {
                m_files.PutFolder(root + kDataStaging);
                m_files.PutFile(root + kDataStaging + L"\\MAP.DAT", "cut");
                m_leftovers += "+data-staging";
            }
            if (leftovers() % 2 == 0) {
                m_files.PutFolder(root + kDataRemoval);
                m_files.PutFile(root + kDataRemoval + L"\\MAP.DAT", Package().dataFiles.at(L"MAP.DAT"));
                m_leftovers += "+removal-folder";
            }
            m_unit->VolumeChangedOutside();
        }
        // A hasty owner's refused signature comes late, once the firmware is offered; on the road
        // of an earlier run's data folder, half of them also find the package's firmware file
        // there and re-plug the unit at the firmware offer, so that the unit installs the
        // earlier run's files and the firmware transfer meets the package's version.
        // On the road of a full unit, half of them fill it only before the data.
        if (m_hasty && m_road == Road::Full && m_hastyPullAt == 9) {
            m_unit->SetLowFreeSpace(false);
            m_hastyFullAtData = true;
        }
        if (m_hasty && m_road == Road::SignatureRefused) {
            m_verdictTiming = VerdictTiming::Late;
            m_signature = std::make_unique<WalkSignatureGate>(m_gate, m_signatureRefused, m_verdictTiming);
        }
        if (m_hasty && m_road == Road::OldFolder && m_hastyPullAt == 5) {
            m_files.PutFile(std::wstring{kUnitFolderDrive, L':', L'\\'} + L"QVR482TN.XFW", Package().firmware);
            m_unit->VolumeChangedOutside();
            m_hastyReplugAtOffer = true;
        }
        m_log.SetStartListener([this](const std::wstring& line) { OnWorkerStart(line); });
        m_result.events.push_back(std::string("start:version=") + std::to_string(m_unit->State().version) +
                                  (m_unit->State().plugged ? ",plugged" : ",unplugged") +
                                  ",chaos=" + std::to_string(m_chaos) + ",policy=" +
                                  RemovalPolicyName(m_unit->Policy()) + ",package=" +
                                  PackageDamageName(m_packageCondition.damage) +
                                  (m_signatureRefused ? ",signature-refused" : "") +
                                  (m_verdictTiming != VerdictTiming::AtOnce
                                       ? std::string(",verdict-") + VerdictTimingName(m_verdictTiming)
                                       : std::string()) +
                                  (m_cooperative ? std::string(",cooperative:") + RoadName(m_road) : std::string()) +
                                  (m_hasty ? ",hasty" : "") +
                                  (m_leftovers.empty() ? std::string() : ",leftovers" + m_leftovers));
    }

    // What the walk carries besides the random owner: a seed of its own decides, so that a seed
    // of a plain random walk plays the same walk it always did.
    void ChooseRoad(uint64_t seed)
    {
        // The constant keeps the seeds of the found faults (WalkTest.cpp) plain random walks.
        std::mt19937_64 pick(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD21ull);
        m_packageCondition.recordCount = 11;
        m_packageCondition.versionText = L"1.05";
        m_packageCondition.versionHundredths = kPackageVersion;
        m_packageCondition.flags = 3;
        PackageDamage damage = PackageDamage::None;
        m_cooperative = pick() % 4 == 0 || m_moment.on;
        if (m_moment.on) {
            // What earlier runs left, so that every removal of both transfers is a call to stop
            // at: the staging leftovers and an old firmware file; the old data folder comes
            // after the firmware's re-plug.
            m_chaos = 0;
            m_road = Road::OldFolderAtData;
            m_unit->SetVersion(104);
            if (!m_unit->State().plugged) {
                m_unit->Plug();
            }
            const std::wstring root{kUnitFolderDrive, L':', L'\\'};
            m_files.PutFile(root + kFirmwareStaging, Package().firmware.substr(0, 100));
            m_files.PutFile(root + L"QVR482TN.XFW", Package().firmware);
            m_files.PutFolder(root + kDataStaging);
            m_files.PutFile(root + kDataStaging + L"\\MAP.DAT", "cut");
            m_unit->VolumeChangedOutside();
        } else if (m_cooperative) {
            m_chaos = 0;
            m_road = static_cast<Road>(pick() % static_cast<unsigned>(Road::Count));
            m_unit->SetVersion(104);
            if (m_unit->State().plugged != (m_road != Road::Unplugged)) {
                if (m_road == Road::Unplugged) {
                    m_unit->Unplug();
                } else {
                    m_unit->Plug();
                }
            }
            switch (m_road) {
            case Road::SameVersion: m_unit->SetVersion(kPackageVersion); break;
            case Road::NewerVersion: m_unit->SetVersion(kPackageVersion + 1); break;
            case Road::Sibling: m_unit->SetSibling(true); break;
            case Road::Full: m_unit->SetLowFreeSpace(true); break;
            case Road::WriteProtected: m_unit->SetWriteProtected(true); break;
            case Road::Unreadable: m_unit->SetDriveUnreadable(true); break;
            case Road::KeepsOld: m_unit->SetKeepsOldVersion(true); break;
            case Road::WindowOpen: m_unit->SetOpenWindow(true); break;
            case Road::OtherProduct: m_unit->AttachOtherProduct(true); break;
            case Road::Damaged: damage = static_cast<PackageDamage>(1 + pick() % 7); break;
            case Road::SignatureRefused: m_signatureRefused = true; break;
            case Road::SignatureNever: m_verdictTiming = VerdictTiming::Never; break;
            case Road::OldFolder:
            case Road::OldFolderProtected:
                PutOldDataFolder();
                m_unit->SetKeepsOldVersion(m_road == Road::OldFolderProtected);
                break;
            default: break;
            }
        } else {
            if (pick() % 10 == 0) {
                damage = static_cast<PackageDamage>(1 + pick() % 7);
            }
            m_signatureRefused = pick() % 25 == 0;
            // The verdict comes late in some walks, never in others (the check still runs
            // when the wizard ends).
            const unsigned timing = pick() % 10;
            m_verdictTiming = timing == 0 ? VerdictTiming::Late : timing == 1 ? VerdictTiming::Never : VerdictTiming::AtOnce;
        }
        m_signature = std::make_unique<WalkSignatureGate>(m_gate, m_signatureRefused, m_verdictTiming);
        m_packageCondition.damage = damage;
        std::vector<uint8_t> program = Package().program;
        switch (damage) {
        case PackageDamage::CannotOpen: m_package.SetOpenFails(true); break;
        case PackageDamage::BadOffset: PutWord(program, program.size() - 4, 0); break;
        case PackageDamage::TooManyRecords: PutWord(program, program.size() - 8, 101); break;
        case PackageDamage::DigestMismatch: program[program.size() - 9] = 0; break;
        case PackageDamage::TemporaryCannotBeMade: m_package.SetTemporaryCreateFails(true); break;
        case PackageDamage::TemporaryWritesFail: m_package.SetTemporaryWritesFail(true); break;
        case PackageDamage::FileCountTooLarge: program = PackageWithCountTooLarge(); break;
        case PackageDamage::None: break;
        }
        m_package.SetProgramFile(program);
    }

    // An earlier run's data folder, holding one of the package's files.
    void PutOldDataFolder()
    {
        const std::wstring folder{kUnitFolderDrive, L':', L'\\'};
        m_files.PutFolder(folder + L"482TN_UP");
        m_files.PutFile(folder + L"482TN_UP\\MAP.DAT", Package().dataFiles.at(L"MAP.DAT"));
        m_oldFolderPut = true;
        m_filesChanged = true;
        // An earlier run's folder: on the device, whatever the policy.
        m_unit->VolumeChangedOutside();
    }

    UnitCondition Condition() const
    {
        const EmulatedUnitState state = m_unit->State();
        UnitCondition unit;
        unit.plugged = state.plugged;
        unit.sibling = state.sibling;
        unit.otherProduct = state.otherProduct;
        unit.openWindow = state.openWindow;
        unit.lowFreeSpace = state.lowFreeSpace;
        unit.writeProtected = state.writeProtected;
        unit.driveUnreadable = state.driveUnreadable;
        unit.version = state.version;
        unit.cutBacks = state.cutBacks;
        // The files' part is read again only when the unit's folder may have changed: a call
        // of the file services on it, a file the walk put there, or a pull that cut it back.
        const std::pair<uint64_t, int> generation{m_files.Generation(), state.cutBacks};
        if (m_filesSeen && m_filesSeen->first == generation) {
            const UnitCondition& seen = m_filesSeen->second;
            unit.firmwareFileOnUnit = seen.firmwareFileOnUnit;
            unit.dataFolderOnUnit = seen.dataFolderOnUnit;
            unit.firmwareStagingOnUnit = seen.firmwareStagingOnUnit;
            unit.dataStagingOnUnit = seen.dataStagingOnUnit;
            return unit;
        }
        unit.firmwareFileOnUnit =
            m_files.Exists(std::wstring{kUnitFolderDrive, L':', L'\\'} + L"QVR482TN.XFW");
        unit.dataFolderOnUnit =
            m_files.Exists(std::wstring{kUnitFolderDrive, L':', L'\\'} + L"482TN_UP");
        unit.firmwareStagingOnUnit =
            m_files.Exists(std::wstring{kUnitFolderDrive, L':', L'\\'} + kFirmwareStaging);
        // The removal name of an old data folder is a leftover the data transfer removes with
        // the staging folder, at the same point and by the same rule.
        unit.dataStagingOnUnit =
            m_files.Exists(std::wstring{kUnitFolderDrive, L':', L'\\'} + kDataStaging) ||
            m_files.Exists(std::wstring{kUnitFolderDrive, L':', L'\\'} + kDataRemoval);
        m_filesSeen = std::make_pair(generation, unit);
        return unit;
    }

    Shown Actual() const
    {
        Shown shown;
        shown.step = m_dialog->Step();
        shown.messageVisible = m_window->Visible(IDC_EDIT_MESSAGE);
        shown.messageText = m_window->Text(IDC_EDIT_MESSAGE);
        shown.upperVisible = m_window->Visible(IDC_EDIT_UPPER);
        shown.upperText = m_window->Text(IDC_EDIT_UPPER);
        shown.pictureVisible = m_window->Visible(IDC_PICTURE);
        shown.bitmap = m_window->Control(IDC_PICTURE).bitmap;
        shown.nextEnabled = m_window->Enabled(kIdOk);
        shown.agreeVisible = m_window->Visible(IDC_RADIO_AGREE);
        shown.agreeEnabled = m_window->Enabled(IDC_RADIO_AGREE);
        shown.agreeChecked = m_window->Control(IDC_RADIO_AGREE).checked;
        shown.exitVisible = m_window->Visible(kIdCancel);
        shown.exitEnabled = m_window->Enabled(kIdCancel);
        return shown;
    }

    void ModelDifference(const std::string& difference)
    {
        if (!difference.empty() && m_judging) {
            Violation("model: " + difference + " (event " + m_result.events.back() + ")");
        }
    }

    void OnWorkerStart(const std::wstring& line)
    {
        m_cutBacksAtWorkerStart = m_unit->State().cutBacks;
        // The dialog numbers its workers in the order it starts them, from 1: the token each
        // posts with its end.
        WatchTransfer(line, ++m_workerStarts);
        if (!m_judging || !m_model) {
            return;
        }
        static const std::pair<const wchar_t*, WorkerKind> kKinds[] = {
            {L"worker=connection", WorkerKind::Connection}, {L"worker=firmware", WorkerKind::Firmware},
            {L"worker=data", WorkerKind::Data}, {L"worker=completion", WorkerKind::Completion},
            {L"worker=signature", WorkerKind::Signature}};
        for (const auto& kind : kKinds) {
            if (line.find(kind.first) != std::wstring::npos) {
                ModelDifference(m_model->WorkerStarted(kind.second));
                return;
            }
        }
        ModelDifference("an unknown worker started: " + Narrow(line));
    }

    static ModelPost ToModel(const PostedMessage& message)
    {
        ModelPost post;
        switch (message.message) {
        case WM_UPDATE_PROGRESS:
            post.kind = ModelPost::Progress;
            post.code = static_cast<unsigned>(message.wParam);
            post.value = static_cast<int32_t>(message.lParam);
            break;
        case WM_ENABLE_NEXT: post.kind = ModelPost::EnableNext; break;
        case WM_SHOW_STEP_PAGE: post.kind = ModelPost::ShowStepPage; break;
        case WM_WORKER_FINISHED:
            post.kind = ModelPost::WorkerFinished;
            post.code = static_cast<unsigned>(message.wParam);
            break;
        default:
            post.kind = message.wParam == kDeviceArrival ? ModelPost::Arrival : ModelPost::Removal;
            break;
        }
        return post;
    }

    // Hands every post since the last look to the model.
    void JudgePosts()
    {
        if (m_window == nullptr) {
            return;
        }
        for (const WalkWindow::Post& post : m_window->TakePosts()) {
            if (m_judging && m_model) {
                ModelDifference(
                    m_model->Posted(post.fromWindowThread, post.fromSignatureCheck, ToModel(post.message), m_unitEvents));
            }
        }
    }

    WalkResult Run()
    {
        {
            std::lock_guard<std::mutex> lock(g_watchLock);
            g_watchEvents = &m_result.events;
            g_watchSeed = m_result.seed;
        }
        Beat();
        m_versionSeen = m_unit->State().version;
        AppServices services{m_package, *m_device, *m_volume, m_log,
                             SignatureChecked() ? static_cast<ISignatureGate&>(*m_signature) : UncheckedSignatureGate(),
                             m_session};
        WalkHost host(*this);
        {
            CQVR207App app(host, services);
            app.InitInstance();
        }
        if (CutRoad() && m_result.passed) {
            // The owner starts the wizard again over the unit as the cut run left it.
            m_secondRun = true;
            m_judging = true;
            m_finishing = false;
            m_gate.Close();
            m_result.events.push_back("second-run");
            CQVR207App again(host, services);
            again.InitInstance();
        }
        {
            std::lock_guard<std::mutex> lock(g_watchLock);
            g_watchEvents = nullptr;
        }
        // The end of the run: the log closes it, nothing is left on the PC, and the unit as the
        // owner pulls it now holds only whole update files.
        const std::vector<std::wstring> lines = m_log.Lines();
        if (lines.empty() || lines.back().rfind(L"end", 0) != 0) {
            Violation("the log's last line is not 'end': " + (lines.empty() ? std::string() : Narrow(lines.back())));
        }
        if (!m_package.TemporaryFiles().empty()) {
            Violation("temporary files left on the PC: " + Narrow(m_package.TemporaryFiles().front()));
        }
        if (m_gate.Alive() != 0) {
            Violation("a worker did not finish: " + std::to_string(m_gate.Alive()));
        }
        CheckUnitFiles("end");
        CheckInstallations();
        if (m_session.Awake() || m_session.Blocked()) {
            Violation("the wizard ended with the PC still kept awake or the session's end blocked");
        }
        if (!m_result.passed) {
            for (const std::wstring& line : lines) {
                m_result.log.push_back(Narrow(line));
            }
        }
        if (m_stats != nullptr) {
            m_stats->walks += 1;
            m_stats->endsByResult[m_result.endResult] += 1;
            m_stats->policies[RemovalPolicyName(m_unit->Policy())] += 1;
            m_stats->leftoverStarts += m_leftovers.empty() ? 0 : 1;
        }
        return m_result;
    }

    // --- Called from the window and the services --------------------------------------------
    int OnMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons)
    {
        const int step = m_dialog->Step();
        ++m_boxes;
        const bool otherProduct = text == WordingOf(kTextOtherProduct);
        const bool exitQuestion = text == WordingOf(kTextExitQuestion);
        if (otherProduct && !OtherProductBoxAllowed(step, m_inRemoval)) {
            Violation("box 129 at step " + std::to_string(step) + (m_inRemoval ? " on a removal" : ""));
        }
        if (!otherProduct && !exitQuestion) {
            Violation("an unknown message box: " + Narrow(text));
        }
        // Both boxes carry the program's caption; the exit question asks OK or Cancel, the other
        // product's box only tells.
        if (caption != WordingOf(kTextCaption)) {
            Violation("a message box captioned '" + Narrow(caption) + "' at step " + std::to_string(step));
        }
        if ((exitQuestion && buttons != MessageBoxButtons::OkCancel) ||
            (otherProduct && buttons != MessageBoxButtons::Ok)) {
            Violation(std::string("message box ") + (exitQuestion ? "104" : "129") + " with the wrong buttons at step " +
                      std::to_string(step));
        }
        if (m_judging && m_model) {
            ModelDifference(m_model->BoxShown(otherProduct ? kTextOtherProduct : kTextExitQuestion));
        }
        // The box is the active window while it stands; the wizard is active again after it.
        m_window->Deactivate();
        struct Reactivate {
            WalkWindow& window;
            ~Reactivate() { window.Activate(); }
        } reactivate{*m_window};
        // While the box is open the window still gets its posted messages and the device
        // broadcasts, and the owner may still plug and unplug; the wizard itself takes no clicks.
        if (m_boxDepth == 0 && !m_finishing) {
            ++m_boxDepth;
            const unsigned inside = m_cooperative ? 0 : Uniform(4);
            for (unsigned i = 0; i < inside && !Stopped(); ++i) {
                Event(true);
            }
            --m_boxDepth;
        }
        if (buttons == MessageBoxButtons::Ok) {
            Record("box-ok", step);
            if (m_model) {
                m_model->BoxAnswered(true);
            }
            return kIdOk;
        }
        const bool ok = m_finishing || (m_cooperative && m_road == Road::SignatureNever) ||
                        (m_moment.on && m_moment.action == MomentAction::Exit) || Uniform(10) < 2;
        Record(ok ? "box-ok" : "box-cancel", step);
        if (m_model) {
            m_model->BoxAnswered(ok);
        }
        return ok ? kIdOk : kIdCancel;
    }

    void OnTextSet(int, const std::wstring& text)
    {
        if (text != WordingOf(kTextCompleted)) {
            return;
        }
        // "Update completed" only with the unit on the package's version and no update file left.
        const EmulatedUnitState state = m_unit->State();
        if (state.version < kPackageVersion) {
            Violation("message 122 while the unit reports version " + std::to_string(state.version));
        }
        // A pull after the last worker started may have taken back removals the volume had not
        // written yet (a volume that caches writes): the files come back whole, under their own
        // names, and the next run removes them. (An allowance.)
        if (!m_files.Listing(kUnitFolderDrive).empty()) {
            if (state.cutBacks == m_cutBacksAtWorkerStart) {
                Violation("message 122 with update files on the unit: " + Narrow(m_files.Listing(kUnitFolderDrive)[0]));
            } else if (m_stats != nullptr) {
                m_stats->allowances["message 122 over files a pull brought back (allowance)"] += 1;
            }
        }
        CheckInstallations();
        if (m_unit->State().version >= kPackageVersion && m_unit->Installations().empty() == false) {
            CheckCompletedInstallation();
        }
    }

    // The files under a transfer's staging names (the firmware's QVR482TN.STG; the data's
    // 482TN_UP.STG and 482TN_UP.OLD), each with its bytes.
    std::map<std::wstring, std::string> StagingFiles(bool firmware) const
    {
        std::map<std::wstring, std::string> files;
        const std::wstring root{kUnitFolderDrive, L':', L'\\'};
        for (const std::wstring& inside : m_files.Listing(kUnitFolderDrive)) {
            const bool staged = firmware ? inside == kFirmwareStaging
                                         : inside.rfind(kDataStaging + L"\\", 0) == 0 ||
                                               inside.rfind(kDataRemoval + L"\\", 0) == 0;
            if (staged && !m_files.IsFolder(root + inside)) {
                files[inside] = m_files.Contents(root + inside);
            }
        }
        return files;
    }

    void WatchTransfer(const std::wstring& line, uintptr_t token)
    {
        const bool firmware = line.find(L"worker=firmware") != std::wstring::npos;
        if (!firmware && line.find(L"worker=data") == std::wstring::npos) {
            return;
        }
        const EmulatedUnitState state = m_unit->State();
        TransferWatch watch;
        watch.token = token;
        watch.firmware = firmware;
        watch.cutBacks = state.cutBacks;
        watch.unitEvents = m_unitEvents.load();
        watch.unitSteady = state.plugged && !state.writeProtected && !state.driveUnreadable;
        watch.stagingBefore = StagingFiles(firmware);
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_watch = std::move(watch);
    }

public:
    // A worker posts. At its end, what a transfer that met a steady unit
    // (no unit event and no pull during its run; plugged, writable and readable) leaves under
    // its staging names is judged: every file there is one it found at its start, or a whole
    // copy of the package's file; and one it found at its start is gone once it is past its
    // size test (it posted 15, or copied onto the unit), before which it removes the leftovers
    // of earlier runs.
    void OnWorkerPost(unsigned message, uintptr_t wParam)
    {
        std::optional<TransferWatch> watch;
        {
            std::lock_guard<std::mutex> lock(m_watchLock);
            if (!m_watch) {
                return;
            }
            // Only the transfer posts while it runs (its notification 15), and it posts its end
            // with its token.
            if (message == WM_UPDATE_PROGRESS && wParam == kNotifyNotEnoughSpace) {
                m_watch->passedSizeTest = true;
            }
            if (message != WM_WORKER_FINISHED || wParam != m_watch->token) {
                return;
            }
            watch.swap(m_watch);
        }
        if (!watch->unitSteady || watch->unitEvents != m_unitEvents.load() ||
            watch->cutBacks != m_unit->State().cutBacks) {
            return;
        }
        const WalkPackage& package = Package();
        const char* transfer = watch->firmware ? "the firmware transfer" : "the data transfer";
        for (const auto& [inside, bytes] : StagingFiles(watch->firmware)) {
            const auto before = watch->stagingBefore.find(inside);
            if (before != watch->stagingBefore.end() && before->second == bytes) {
                if (watch->passedSizeTest) {
                    Violation(std::string(transfer) + " went past its size test over a steady unit and left the " +
                              "earlier run's " + Narrow(inside));
                }
                continue;
            }
            const std::string* whole = nullptr;
            if (watch->firmware) {
                whole = &package.firmware;
            } else if (inside.rfind(kDataStaging + L"\\", 0) == 0) {
                const auto found = package.dataFiles.find(inside.substr(kDataStaging.size() + 1));
                whole = found != package.dataFiles.end() ? &found->second : nullptr;
            }
            if (whole == nullptr || bytes != *whole) {
                Violation(std::string(transfer) + " left " + Narrow(inside) +
                          " holding what is not a whole copy of the package's file, over a steady unit");
            }
        }
    }

private:
    void NoteCopyGranted()
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        if (m_watch) {
            m_watch->passedSizeTest = true;
        }
    }

public:
    void OnEjected()
    {
        CheckUnitFiles("eject");
        // A transfer ejects only what it finished: its staging names are gone (renamed, or
        // removed as leftovers before it wrote), unless a pull since the transfer started took
        // something back. On the worker's thread.
        const int step = m_dialog->Step();
        if (m_unit->State().cutBacks != m_cutBacksAtWorkerStart.load()) {
            return;
        }
        std::vector<std::wstring> names;
        if (step == 5 || step == 6) {
            names = {kFirmwareStaging};
        } else if (step == 9 || step == 10) {
            names = {kDataStaging, kDataRemoval};
        }
        for (const std::wstring& name : names) {
            if (m_files.Exists(std::wstring{kUnitFolderDrive, L':', L'\\'} + name)) {
                Violation("a transfer ejected the unit with " + Narrow(name) + " left on it, at step " +
                          std::to_string(step));
            }
        }
    }

    void Violation(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_violationLock);
        if (m_result.passed) {
            m_result.passed = false;
            m_result.violation = what;
        }
    }

    WalkResult& Result() { return m_result; }

private:
    class WalkHost final : public HeadlessDialogHost {
    public:
        explicit WalkHost(Walker& walker) : m_walker(walker) {}
        int DoModal(CDialog& dialog) override { return m_walker.Modal(dialog); }

    private:
        Walker& m_walker;
    };

    // The modal run of the wizard: the walk itself.
    int Modal(CDialog& dialog)
    {
        m_dialog = dynamic_cast<CQVR207Dlg*>(&dialog);
        m_workerStarts = 0;  // a new dialog numbers its workers from 1
        WalkWindow window(dialog, *this, m_gate);
        m_window = &window;
        window.SetWindowThread(std::this_thread::get_id());
        window.SetSignatureGate(m_signature.get());
        // The model starts from the dialog's template: every control shown and enabled, empty boxes.
        m_model = std::make_unique<WalkModel>(m_packageCondition, m_signatureRefused, SignatureChecked(), Actual());
        m_model->Open(Condition(), m_unitEvents);
        window.Open();
        Quiet();
        Check("open");
        if (m_cooperative) {
            RunCooperatively();
        } else {
            const unsigned length = 30 + Uniform(90);
            for (unsigned i = 0; i < length && !Stopped(); ++i) {
                Event(false);
            }
        }
        Finish();
        if (m_stats != nullptr) {
            for (const auto& used : m_model->AllowancesUsed()) {
                m_stats->allowances[used.first] += used.second;
            }
        }
        const int result = window.EndResults().empty() ? -1 : window.EndResults().front();
        m_result.endResult = result;
        if (m_dialog->HasWorkersToWaitFor()) {
            Violation("a worker still runs after the wizard ended");
        }
        // The end does not wait for the signature check (Windows' answer may never come); the
        // walk's gate is open, so it ends soon, and the walk reaps it before its objects go.
        const auto deadline = Clock::now() + kQuietTimeout;
        while (m_dialog->HasRunningWorkers() && Clock::now() < deadline) {
            // The ended window handles nothing more but the workers' last words.
            PostedMessage message{};
            if (!m_window->TakeFirst(message)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else if (message.message == WM_WORKER_FINISHED) {
                m_window->Send(message.message, message.wParam, message.lParam);
            }
        }
        if (m_dialog->HasRunningWorkers()) {
            Violation("the signature check still runs after the wizard ended");
        }
        m_window = nullptr;
        return result;
        // The window goes here, as Windows destroys it: any worker left is joined.
    }

    // --- The cooperative owner: presses Next when it is enabled, agrees, plugs the unit in,
    // re-plugs it when asked and closes the drive's window when asked; the window handles every
    // message and the workers run. It must reach the page the unit's condition calls for.
    unsigned ShownPage() const
    {
        const bool message = m_window->Visible(IDC_EDIT_MESSAGE);
        return PageMessageOf(m_window->Text(message ? IDC_EDIT_MESSAGE : IDC_EDIT_UPPER));
    }

    bool CutRoad() const
    {
        return m_cooperative && (m_road == Road::CutFirmware || m_road == Road::CutData ||
                                 (m_moment.on && m_moment.action == MomentAction::Pull));
    }

    // The calls of the transfer a moment road stops: every call of its worker at its step.
    bool MomentCall(const Gate::Ticket& ticket) const
    {
        return m_moment.on && !m_secondRun && ticket.op != "signature" && ticket.op != "verdict-wait" &&
               m_dialog->Step() == (m_moment.firmware ? 5 : 9);
    }

    std::string CooperativeAction()
    {
        // A moment road stops its transfer before the call it names.
        if (m_moment.on && !m_momentDone && !m_secondRun && m_momentGranted + 1 == m_moment.call) {
            for (const Gate::Ticket& ticket : m_gate.Grantable()) {
                if (MomentCall(ticket)) {
                    m_momentDone = true;
                    m_result.momentReached = true;
                    if (m_moment.action == MomentAction::Exit) {
                        return "exit";
                    }
                    m_cutDone = true;
                    return "moment-pull";
                }
            }
        }
        // The cut roads pull the unit out under the first copy onto it of their transfer.
        if (CutRoad() && !m_secondRun && !m_cutDone &&
            m_dialog->Step() == (m_road == Road::CutFirmware ? 5 : 9)) {
            for (const Gate::Ticket& ticket : m_gate.Grantable()) {
                if (ticket.copyOntoUnit) {
                    m_cutDone = true;
                    return "cut-copy";
                }
            }
        }
        if (m_hasty) {
            const int step = m_dialog->Step();
            if (m_hastyFullAtData && step == 8 && !m_unit->State().lowFreeSpace) {
                return "full+";
            }
            if (m_hastyReplugAtOffer && step == 4 && m_unit->State().plugged) {
                m_hastyReplugAtOffer = false;
                return "replug";
            }
            // The sibling's page seen, the owner attaches the right model and goes on; half of
            // them with a window open on the drive from the firmware offer.
            if (m_road == Road::Sibling && step == 2 && m_unit->State().sibling && ShownPage() == 128 &&
                !m_model->Busy()) {
                return "sibling-";
            }
            if (m_road == Road::Sibling && step == 2 && !m_unit->State().sibling && !m_hastySwapped) {
                m_hastySwapped = true;
                return "replug";  // the sibling out, the right model in
            }
            if (m_road == Road::Sibling && step == 2 && m_hastySwapped && m_window->QueueEmpty() &&
                m_window->Enabled(kIdOk)) {
                return "next";  // past the sibling's page, which stands until then
            }
            if (m_road == Road::Sibling && step == 4 && m_hastyPullAt == 5 && !m_hastyWindowAgain) {
                m_hastyWindowAgain = true;
                return "window+";
            }
            if ((m_road == Road::WindowOpen || m_road == Road::Unplugged) && step == m_hastyPullAt &&
                m_unit->State().plugged && !m_hastyPulled) {
                m_hastyPulled = true;
                return "unplug";
            }
            if (m_road == Road::WindowOpen && step == 8 && !m_unit->State().openWindow && !m_hastyWindowAgain) {
                m_hastyWindowAgain = true;
                return "window+";
            }
            if (!CooperativeGrantable().empty()) {
                return "run";
            }
            // Once a step in the walk: Next where the page has not caught up may do nothing, or
            // lead back to a step where the owner would press it again.
            if (m_window->Enabled(kIdOk) && !m_window->QueueEmpty() && m_road != Road::SignatureRefused &&
                m_hastyNextSteps.insert(m_dialog->Step()).second) {
                return "next";
            }
        }
        if (!m_window->QueueEmpty()) {
            return "deliver";
        }
        if (!CooperativeGrantable().empty()) {
            return "run";
        }
        static const std::set<unsigned> kResults = {112, 122, 123, 124, 125, 126, 128, 130, 132, 148};
        const unsigned page = ShownPage();
        if (m_cutDone && !m_secondRun && !m_unit->State().plugged && !m_model->Busy()) {
            return "plug";  // back in, as the pages ask
        }
        if (kResults.count(page) != 0 && !m_model->Busy()) {
            return std::string();
        }
        const EmulatedUnitState unit = m_unit->State();
        if (page == 120 && unit.openWindow) {
            return "window-";
        }
        if (m_road == Road::OldFolderProtected && m_dialog->Step() == 8 && !unit.writeProtected) {
            return "protect+";
        }
        if (m_road == Road::FilesStay && m_dialog->Step() == 11 && !unit.writeProtected) {
            return "protect+";
        }
        if (m_road == Road::OldFolderAtData && m_dialog->Step() == 8 && !m_oldFolderPut) {
            return "old-folder+";
        }
        // Over data leftovers, the unit has room for the data only once they are removed: the
        // data transfer must ask the free space again after removing them.
        if (!m_hasty && !m_tightDone && m_dialog->Step() == 8 && !m_leftovers.empty() &&
            (m_road == Road::Sound || m_road == Road::Unplugged || m_road == Road::WindowOpen) &&
            !StagingFiles(false).empty()) {
            m_tightDone = true;
            return "tight";
        }
        // The transfer waits for a verdict that never comes: the owner gives up.
        if (m_road == Road::SignatureNever && m_window->Enabled(kIdCancel)) {
            for (const Gate::Ticket& ticket : m_gate.Pending()) {
                if (ticket.op == "verdict-wait") {
                    return "exit";
                }
            }
        }
        if (m_window->Enabled(kIdOk)) {
            return "next";
        }
        if (m_window->Visible(IDC_RADIO_AGREE) && m_window->Enabled(IDC_RADIO_AGREE) &&
            !m_window->Control(IDC_RADIO_AGREE).checked) {
            return "agree";
        }
        if (!unit.plugged) {
            return "plug";
        }
        const int step = m_dialog->Step();
        if (step == 7 || step == 11) {
            return "replug";
        }
        return std::string();
    }

    // What a cooperative owner lets run: all, but a hasty owner's late verdict before the
    // firmware offer.
    std::vector<Gate::Ticket> CooperativeGrantable() const
    {
        std::vector<Gate::Ticket> grantable = m_gate.Grantable();
        if (m_hasty && m_verdictTiming == VerdictTiming::Late && m_dialog->Step() < 4) {
            grantable.erase(std::remove_if(grantable.begin(), grantable.end(),
                                           [](const Gate::Ticket& ticket) { return ticket.op == "signature"; }),
                            grantable.end());
        }
        return grantable;
    }

    void RunCooperatively()
    {
        const UnitCondition start = Condition();
        for (unsigned i = 0; i < kCooperativeBound && !Stopped(); ++i) {
            const std::string action = CooperativeAction();
            if (action.empty()) {
                JudgeCooperativeEnd(start);
                return;
            }
            Do(action, m_dialog->Step(), CooperativeGrantable());
            Quiet();
            Check(action);
            AskSessionToEnd();
        }
        if (Ended() && m_result.passed) {
            JudgeCooperativeEnd(start);
        } else if (m_result.passed) {
            Violation(std::string("stall: a cooperative owner on the road '") + RoadName(m_road) +
                      "' reached no result within " + std::to_string(kCooperativeBound) + " events; the page is " +
                      std::to_string(ShownPage()) + " at step " + std::to_string(m_dialog->Step()));
        }
    }

    void JudgeCooperativeEnd(const UnitCondition& start)
    {
        if (!m_result.passed) {
            return;
        }
        std::string reached;
        std::string wanted;
        if (m_road == Road::OtherProduct) {
            // The connect page's presence check meets the other product at once.
            wanted = "the end through box 129 (result 1)";
            reached = Ended() ? "the end with result " + std::to_string(m_window->EndResults().front())
                              : "page " + std::to_string(ShownPage()) + " at step " + std::to_string(m_dialog->Step());
            if (Ended() && m_window->EndResults().front() == kIdOk) {
                reached = wanted;
            }
        } else if (m_momentDone && m_moment.action == MomentAction::Exit) {
            // Exit confirmed at the call: the transfer stops there or goes on to its end, as the
            // model judged; the wizard then ends through Exit.
            wanted = "the end with result 2";
            reached = Ended() ? "the end with result " + std::to_string(m_window->EndResults().front())
                              : "page " + std::to_string(ShownPage()) + " at step " + std::to_string(m_dialog->Step());
        } else if (m_momentDone && !m_secondRun) {
            // The pull's first run ends on whatever page the model judged it to; the road's
            // judge is the second run.
            reached = Ended() ? "the end with result " + std::to_string(m_window->EndResults().front())
                              : "page " + std::to_string(ShownPage()) + " at step " + std::to_string(m_dialog->Step());
            wanted = reached;
        } else if (m_road == Road::SignatureNever) {
            // Exit ends the wizard at once: the transfer stops without a verdict, and the end
            // does not wait for the check.
            wanted = "the end through Exit at step 5 (result 2)";
            reached = Ended() ? "the end with result " + std::to_string(m_window->EndResults().front())
                              : "page " + std::to_string(ShownPage()) + " at step " + std::to_string(m_dialog->Step());
            if (Ended() && m_window->EndResults().front() == kIdCancel && m_dialog->Step() == 5) {
                reached = wanted;
            }
        } else {
            std::pair<int, unsigned> result = WalkModel::ResultFor(start, m_packageCondition, m_signatureRefused);
            if (m_road == Road::KeepsOld) {
                result = {11, 123};
            } else if (m_road == Road::OldFolder && m_hasty && m_hastyPullAt == 5) {
                result = {5, 132};  // re-plugged at the offer over a whole earlier run: the firmware transfer meets it
            } else if (m_hastyFullAtData) {
                result = {9, 125};  // filled before the data
            } else if (m_road == Road::Sibling && m_hasty) {
                result = {11, 122};  // the right model attached after the sibling's page
            } else if (m_road == Road::OldFolder) {
                result = {9, 132};  // the data transfer meets a unit already on the package's version
            } else if (m_road == Road::OldFolderProtected) {
                result = {9, 126};  // the old folder cannot be removed: 20, then 16
            } else if (m_road == Road::FilesStay) {
                result = {11, 148};
            } else if (CutRoad() && !m_secondRun) {
                result = {m_road == Road::CutFirmware ? 5 : 9, 126};  // the copy failed: 16
            }
            // A hasty owner may have moved on before a package error was handled: the page is
            // the same, at any step where it is a settled page.
            const AllowedPage* settled = FindAllowedPage(m_dialog->Step(), ShownPage(), Box::Message);
            if (m_hasty && result.second == 112 && ShownPage() == 112 && settled != nullptr && !settled->inPassing) {
                result.first = m_dialog->Step();
            }
            wanted = "page " + std::to_string(result.second) + " at step " + std::to_string(result.first);
            reached = Ended() ? "the end with result " + std::to_string(m_window->EndResults().front())
                              : "page " + std::to_string(ShownPage()) + " at step " + std::to_string(m_dialog->Step());
        }
        if (m_stats != nullptr) {
            std::string road = m_road == Road::Damaged
                                         ? std::string(RoadName(m_road)) + ":" + PackageDamageName(m_packageCondition.damage)
                                         : std::string(RoadName(m_road)) + (m_secondRun ? ":second-run" : "");
            if (m_hasty) {
                road += " (hasty)";
            }
            m_stats->roads[road + " -> " + reached] += 1;
        }
        if (reached != wanted) {
            Violation(std::string("the road '") + RoadName(m_road) + "' (unit at the start: " + start.Describe() +
                      ", package " + PackageDamageName(m_packageCondition.damage) + ") ends on " + reached +
                      " where its condition calls for " + wanted);
        }
    }

    bool Ended() const { return !m_window->EndResults().empty(); }
    bool Stopped() const { return Ended() || !m_result.passed; }

    unsigned Uniform(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(m_rng() % n); }

    void Record(const std::string& kind, int step, const std::string& detail = std::string())
    {
        Beat();
        {
            std::lock_guard<std::mutex> lock(g_watchLock);
            m_result.events.push_back(kind + (detail.empty() ? "" : ":" + detail) + "@" + std::to_string(step));
        }
        if (m_stats != nullptr) {
            m_stats->events += 1;
            m_stats->byKind[kind] += 1;
            m_stats->byKindAndStep[{kind, step}] += 1;
        }
    }

    // A call on the unit's files (the free space is no file), and one of them that writes.
    static bool OnUnitFiles(const Gate::Ticket& ticket)
    {
        return OnUnit(ticket.path) && ticket.op != "free-space";
    }
    static bool WritesUnit(const Gate::Ticket& ticket)
    {
        static const std::set<std::string> kWrites = {"copy", "remove", "truncate", "make-folder", "shell-delete",
                                                      "rename"};
        return OnUnit(ticket.path) && kWrites.count(ticket.op) != 0;
    }

    // Lets one worker's call through; the model hears of each write to the unit (C15).
    void Grant(const Gate::Ticket& ticket, bool cut)
    {
        if (MomentCall(ticket) && !m_momentDone) {
            ++m_momentGranted;
        }
        if (m_judging && WritesUnit(ticket)) {
            ModelDifference(m_model->TransferWrote());
        }
        m_filesChanged = m_filesChanged || WritesUnit(ticket);
        if (ticket.op == "copy" && OnUnit(ticket.path)) {
            NoteCopyGranted();
        }
        if (m_judging && ticket.op != "signature") {
            m_model->WorkerStep(ticket.op, OnUnit(ticket.path), Condition(), cut,
                                OnUnit(ticket.path) ? InsideUnit(ticket.path) : std::wstring());
        }
        m_gate.Grant(ticket.id, cut);
    }

    void Quiet()
    {
        if (!m_gate.WaitQuiet()) {
            Violation("hang: a worker neither reached a service call nor finished within the watchdog time");
        }
        JudgePosts();
        // The calls the workers have reached since: a transfer at the unit's files is past its
        // last look at the end (C15).
        for (const Gate::Ticket& ticket : m_gate.Pending()) {
            if (ticket.id > m_lastTicketSeen) {
                m_lastTicketSeen = ticket.id;
                if (m_judging && OnUnitFiles(ticket)) {
                    ModelDifference(m_model->TransferReachedUnitFiles());
                }
            }
        }
        // One worker at a time: Next starts one only at a step where it then does nothing. The
        // signature check alone runs beside the others until its verdict has come.
        const int check = SignatureChecked() && !m_signature->Decided() ? 1 : 0;
        if (m_gate.Alive() - check > 1) {
            Violation("two workers run at once, at step " + std::to_string(m_dialog->Step()));
        }
    }

    // --- Events -------------------------------------------------------------------------------
    struct Choice {
        const char* kind;
        unsigned weight;
    };

    void Event(bool insideBox)
    {
        const int step = m_dialog->Step();
        const EmulatedUnitState unit = m_unit->State();
        const std::vector<Gate::Ticket> pending = m_gate.Grantable();
        bool copyPending = false;
        for (const auto& ticket : pending) {
            copyPending = copyPending || ticket.copyOntoUnit;
        }
        // How unruly this walk's owner and unit are: 0 follows the road and switches off
        // whatever goes wrong, 3 does anything at any time.
        const unsigned c = m_chaos;
        std::vector<Choice> choices;
        if (!insideBox) {
            if (m_window->Visible(kIdOk) && m_window->Enabled(kIdOk)) {
                choices.push_back({"next", 10});
            }
            if (m_window->Visible(IDC_RADIO_AGREE) && m_window->Enabled(IDC_RADIO_AGREE)) {
                choices.push_back({"agree", 4});
            }
            if (m_window->Enabled(kIdCancel) && c > 0) {
                choices.push_back({"exit", 1});
            }
            choices.push_back({"about", 1});
        }
        choices.push_back({unit.plugged ? "unplug" : "plug", unit.plugged ? 1 + c : 6u});
        if (unit.plugged) {
            choices.push_back({"replug", 3});
        }
        if (copyPending && unit.plugged) {
            choices.push_back({"cut-copy", 1 + c});
        }
        const auto condition = [&](bool on, const char* switchOn, const char* switchOff) {
            choices.push_back({on ? switchOff : switchOn, on ? 4u : c});
        };
        condition(unit.sibling, "sibling+", "sibling-");
        if ((Uniform(4) == 0 && c > 0) || unit.otherProduct) {
            condition(unit.otherProduct, "other+", "other-");
        }
        condition(unit.openWindow, "window+", "window-");
        condition(unit.lowFreeSpace, "full+", "full-");
        condition(unit.writeProtected, "protect+", "protect-");
        condition(unit.driveUnreadable, "unreadable+", "unreadable-");
        condition(unit.keepsOldVersion, "keepsold+", "keepsold-");
        if (!pending.empty()) {
            choices.push_back({"run", 10});
        }
        if (!m_window->QueueEmpty()) {
            choices.push_back({"deliver", 10});
        }
        choices.push_back({"wait", 4});

        unsigned total = 0;
        for (const Choice& choice : choices) {
            total += choice.weight;
        }
        unsigned pick = Uniform(total);
        const Choice* chosen = &choices.front();
        for (const Choice& choice : choices) {
            if (pick < choice.weight) {
                chosen = &choice;
                break;
            }
            pick -= choice.weight;
        }
        Do(chosen->kind, step, pending);
        Quiet();
        Check(chosen->kind);
        AskSessionToEnd();
        FailThePcSide();
    }

    // The PC's side fails from a moment on, at a moment no worker runs (a generator of its own
    // picks it, so that a seed plays the owner and unit it always did): a temporary file can no
    // longer be made, or written, or the program file can no longer be opened. The workers that
    // start later meet it, and the model predicts them with it.
    void FailThePcSide()
    {
        if (!m_judging || !m_result.passed || Ended() || m_boxDepth > 0 || m_pcFailed || m_gate.Alive() != 0 ||
            m_packageCondition.damage != PackageDamage::None || m_pcRng() % 150 != 0) {
            return;
        }
        m_pcFailed = true;
        PackageCondition changed = m_packageCondition;
        const char*& what = m_pcFailure;
        switch (m_pcRng() % 3) {
        case 0:
            changed.damage = PackageDamage::TemporaryCannotBeMade;
            m_package.SetTemporaryCreateFails(true);
            what = "temporary-cannot-be-made";
            break;
        case 1:
            changed.damage = PackageDamage::TemporaryWritesFail;
            m_package.SetTemporaryWritesFail(true);
            what = "temporary-writes-fail";
            break;
        default:
            changed.programUnreadable = true;
            m_package.SetOpenFails(true);
            what = "program-unreadable";
            break;
        }
        m_packageCondition = changed;
        m_model->SetPackage(changed);
        Record("pc-fails", m_dialog->Step(), what);
        Quiet();
        Check("pc-fails");
    }

    void Do(const std::string& kind, int step, const std::vector<Gate::Ticket>& pending)
    {
        static const std::set<std::string> kOwnerOrWindow = {"next", "agree", "exit", "about", "run", "deliver",
                                                             "wait"};
        if (kOwnerOrWindow.count(kind) == 0) {
            ++m_unitEvents;  // the unit changes: a worker that runs now is no longer judged exactly
        }
        if (kind == "next" || kind == "agree" || kind == "exit") {
            Record(kind, step);
            if (m_judging) {
                if (kind == "next") {
                    m_model->Next(Condition(), m_unitEvents);
                } else if (kind == "agree") {
                    m_model->Agree();
                } else {
                    m_model->Exit();
                }
            }
            // A click takes the focus: on Exit the owner chose it.
            m_ownerChoseExit = kind == "exit";
            m_window->Click(kind == "next" ? kIdOk : kind == "agree" ? IDC_RADIO_AGREE : kIdCancel);
        } else if (kind == "about") {
            Record(kind, step);
            m_window->Send(kMsgSysCommand, IDM_ABOUTBOX, 0);
        } else if (kind == "plug") {
            Record(kind, step);
            Broadcast(m_unit->Plug());
        } else if (kind == "unplug") {
            Record(kind, step);
            CheckUnitFiles("unplug");
            PullUnit();
        } else if (kind == "replug") {
            Record(kind, step);
            CheckUnitFiles("re-plug");
            PullUnit();
            Broadcast(m_unit->Plug());
        } else if (kind == "moment-pull") {
            Record(kind, step);
            CheckUnitFiles("unplug");
            PullUnit();
        } else if (kind == "cut-copy") {
            for (const auto& ticket : pending) {
                if (ticket.copyOntoUnit) {
                    Record(kind, step, Narrow(InsideUnit(ticket.path)));
                    CheckUnitFiles("unplug mid-copy");
                    // What had arrived of the copy when the cable went: half of it, in a file
                    // never closed, which the volume keeps in part or not at all.
                    CutCopyArrives(ticket.path);
                    PullUnit();
                    Grant(ticket, true);
                    break;
                }
            }
        } else if (kind == "sibling+" || kind == "sibling-") {
            Record(kind, step);
            if (m_unit->State().plugged) {
                CheckUnitFiles("model change");
            }
            for (const VolumeChange& change : m_unit->SetSibling(kind == "sibling+")) {
                Broadcast(change);
            }
        } else if (kind == "other+" || kind == "other-") {
            Record(kind, step);
            Broadcast(m_unit->AttachOtherProduct(kind == "other+"));
        } else if (kind == "window+" || kind == "window-") {
            Record(kind, step);
            m_unit->SetOpenWindow(kind == "window+");
        } else if (kind == "full+" || kind == "full-") {
            Record(kind, step);
            m_unit->SetLowFreeSpace(kind == "full+");
        } else if (kind == "protect+" || kind == "protect-") {
            Record(kind, step);
            m_unit->SetWriteProtected(kind == "protect+");
        } else if (kind == "unreadable+" || kind == "unreadable-") {
            Record(kind, step);
            m_unit->SetDriveUnreadable(kind == "unreadable+");
        } else if (kind == "keepsold+" || kind == "keepsold-") {
            Record(kind, step);
            m_unit->SetKeepsOldVersion(kind == "keepsold+");
        } else if (kind == "tight") {
            Record(kind, step);
            uint64_t data = 0;
            for (const auto& file : Package().dataFiles) {
                data += file.second.size();
            }
            uint64_t leftovers = 0;
            for (const auto& file : StagingFiles(false)) {
                leftovers += file.second.size();
            }
            m_files.SetFreeBytes(kUnitFolderDrive, data > leftovers ? data - leftovers : 0);
        } else if (kind == "old-folder+") {
            Record(kind, step);
            PutOldDataFolder();
            // A hasty owner's unit also holds a cut firmware copy of an earlier run, which only
            // the cleanup after the completion check removes.
            if (m_hasty) {
                m_files.PutFile(std::wstring{kUnitFolderDrive, L':', L'\\'} + kFirmwareStaging,
                                Package().firmware.substr(0, Package().firmware.size() / 2));
                m_unit->VolumeChangedOutside();
            }
        } else if (kind == "run") {
            const Gate::Ticket& ticket = pending[Uniform(static_cast<unsigned>(pending.size()))];
            Record(kind, step, ticket.op);
            Grant(ticket, false);
        } else if (kind == "deliver") {
            Record(kind, step, std::to_string(m_window->FirstMessage()));
            DeliverOne();
        } else if (kind == "wait") {
            const unsigned rounds = 1 + Uniform(12);
            Record(kind, step, std::to_string(rounds));
            for (unsigned i = 0; i < rounds && !Stopped(); ++i) {
                while (!Stopped() && DeliverOne()) {
                    Quiet();
                }
                const std::vector<Gate::Ticket> now = m_gate.Grantable();
                if (now.empty()) {
                    break;
                }
                Grant(now.front(), false);
                Quiet();
            }
        }
    }

    // A device change as Windows broadcasts it to the window.
    void Broadcast(const VolumeChange& change)
    {
        if (change.unitMask == 0 || Ended()) {
            return;
        }
        if (m_judging) {
            m_model->DeviceChange(change.arrival, Condition(), m_unitEvents);
        }
        HandleDeviceChange(change.arrival ? kDeviceArrival : kDeviceRemoveComplete);
    }

    bool DeliverOne()
    {
        PostedMessage message{};
        if (Ended() || !m_window->TakeFirst(message)) {
            return false;
        }
        if (m_judging && message.message != WM_CHECK_FOCUS) {
            JudgePosts();
            ModelDifference(m_model->Delivered(ToModel(message), Condition(), m_unitEvents));
        }
        if (message.message == kMsgDeviceChange) {
            HandleDeviceChange(message.wParam);
        } else {
            m_window->Send(message.message, message.wParam, message.lParam);
        }
        return true;
    }

    // Hands the device change to the window; where the wizard looks for the unit on it, Next
    // must afterwards be enabled exactly while the unit is on a drive.
    void HandleDeviceChange(uintptr_t event)
    {
        const int step = m_dialog->Step();
        const int boxes = m_boxes;
        const bool ending = m_dialog->IsWaitingForWorkers();
        const bool outerRemoval = m_inRemoval;
        m_inRemoval = event == kDeviceRemoveComplete;
        m_window->Send(kMsgDeviceChange, event, 0);
        m_inRemoval = outerRemoval;
        Quiet();
        const bool arrival = event == kDeviceArrival;
        const bool looks = arrival ? PresenceCheckOnArrival(step) : PresenceCheckOnRemoval(step);
        if (!looks || ending || boxes != m_boxes || Ended() || m_dialog->IsWaitingForWorkers()) {
            return;
        }
        const EmulatedUnitState unit = m_unit->State();
        if (unit.otherProduct) {
            // The scan may meet the other product first, whichever drive it is on.
            if (!unit.plugged) {
                Violation("another product attached and no box 129 after a device change at step " +
                          std::to_string(step));
            }
            return;
        }
        // Under the refusal of the program's signature Next stays disabled whatever is attached.
        const bool next = m_window->Enabled(kIdOk);
        if (next != (unit.plugged && !m_model->RefusalShown())) {
            Violation(std::string("Next ") + (next ? "enabled" : "disabled") + " after a device change at step " +
                      std::to_string(step) + " with the unit " + (unit.plugged ? "plugged" : "unplugged"));
        }
    }

    // The end of a walk: the owner exits, every worker runs to its end, the wizard closes.
    void Finish()
    {
        if (m_judging && !Ended() && m_result.passed && m_model->Ended()) {
            Violation("model: the wizard should have ended with result " + std::to_string(m_model->EndResult()));
        }
        m_finishing = true;
        // The closing Exit is judged like any other, and so is everything after it: each call of
        // a worker that still runs and each message the window still handles, one at a time,
        // until the wizard has ended and every worker but the signature check has finished.
        if (m_judging && m_result.passed && !Ended() && m_window->Enabled(kIdCancel) && m_boxDepth == 0) {
            const std::vector<Gate::Ticket> none;
            Do("exit", m_dialog->Step(), none);
            Quiet();
            Check("exit");
            for (unsigned i = 0; i < kClosingEvents && m_result.passed; ++i) {
                const int check = SignatureChecked() && !m_signature->Decided() ? 1 : 0;
                const std::vector<Gate::Ticket> grantable = m_gate.Grantable();
                if (!Ended() && !m_window->QueueEmpty()) {
                    Record("deliver", m_dialog->Step(), std::to_string(m_window->FirstMessage()));
                    DeliverOne();
                } else if (!grantable.empty() && (!Ended() || m_gate.Alive() > check)) {
                    Record("run", m_dialog->Step(), grantable.front().op);
                    Grant(grantable.front(), false);
                } else {
                    break;
                }
                Quiet();
                Check("closing");
            }
            ++m_closingJudged;
        }
        m_judging = false;
        if (!Ended() && m_window->Enabled(kIdCancel) && m_result.passed) {
            Record("exit", m_dialog->Step());
            m_window->Click(kIdCancel);
        }
        m_gate.Open();
        const auto deadline = Clock::now() + kQuietTimeout;
        while (!Ended() && Clock::now() < deadline) {
            if (!DeliverOne()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!Ended() && !m_dialog->IsWaitingForWorkers() && m_window->Enabled(kIdCancel) &&
                m_window->QueueEmpty() && !m_result.passed) {
                // A walk that broke an invariant still ends through Exit.
                m_window->Click(kIdCancel);
            }
        }
        if (!Ended()) {
            Violation("hang: the wizard did not end after Exit");
        }
    }

    // --- The session asks to end ---------------------------------------------------------------
    // A shut-down or log-off asks after an event its own generator picks, so that a seed plays
    // the owner and the unit it always did. The answer is judged by the model: refused exactly
    // while a transfer writes to the unit. Then the end is cancelled, as when another program
    // refuses it (Windows sends WM_ENDSESSION(FALSE)), and the walk goes on: walks stay long and
    // reach every step with the question asked; a session that really ends is the dialog tests'.
    // After each event the PC is kept awake and the session's end blocked exactly while a
    // transfer writes, and every hold is given back once, on the window's thread.
    void AskSessionToEnd()
    {
        if (m_judging && m_result.passed && !Ended() && m_sessionRng() % 6 == 0) {
            const bool writes = m_model->TransferWrites();
            const intptr_t flags = m_sessionRng() % 2 == 0 ? 0 : static_cast<intptr_t>(0x80000000u);  // log-off
            Record("session-end", m_dialog->Step(), writes ? "writing" : "idle");
            const intptr_t answer = m_window->Send(kMsgQueryEndSession, 0, flags);
            if ((answer != 0) == writes) {
                Violation(std::string("model: the session's end was ") + (answer != 0 ? "allowed" : "refused") +
                          (writes ? " while a transfer writes to the unit" : " while no transfer writes"));
            }
            m_window->Send(kMsgEndSession, 0, flags);
            Quiet();
            Check("session-end");
        }
        if (m_judging && m_result.passed) {
            const bool writes = m_model->TransferWrites();
            if (m_session.Awake() != writes || m_session.Blocked() != writes) {
                Violation(std::string("PC kept awake: ") + (m_session.Awake() ? "yes" : "no") +
                          ", session's end blocked: " + (m_session.Blocked() ? "yes" : "no") + ", while " +
                          (writes ? "a transfer writes to the unit" : "no transfer writes"));
            }
            if (!m_session.Problems().empty()) {
                Violation("session services: " + m_session.Problems().front());
            }
        }
    }

    // --- Invariants ---------------------------------------------------------------------------
    void Check(const std::string& after)
    {
        // The unit's files change only under a call that writes to them, a cut copy or the
        // walk's own old folder; its installations only at a start.
        if (m_filesChanged) {
            m_filesChanged = false;
            CheckUnitFiles("the event " + after);
        }
        if (m_unit->Starts() != m_startsSeen) {
            m_startsSeen = m_unit->Starts();
            CheckInstallations();
        }
        // Inside a message box the handler that opened it has not finished its page yet.
        if (m_judging && m_boxDepth == 0 && m_result.passed) {
            ModelDifference(m_model->EventOver());
            if (Ended() != m_model->Ended()) {
                Violation(std::string("model: the wizard ") + (Ended() ? "ended" : "did not end") + " where the model " +
                          (m_model->Ended() ? "ends it" : "keeps it open") + " (event " + after + ")");
            } else if (Ended() && m_window->EndResults().front() != m_model->EndResult()) {
                Violation("model: the wizard ended with " + std::to_string(m_window->EndResults().front()) +
                          " where the model predicts " + std::to_string(m_model->EndResult()));
            }
        }
        // C14: once the end is confirmed no transfer waits for the signature's verdict.
        if (m_judging && m_boxDepth == 0 && m_model->Ending()) {
            for (const Gate::Ticket& ticket : m_gate.Pending()) {
                if (ticket.op == "verdict-wait") {
                    Violation("a transfer still waits for the signature's verdict after the end was confirmed (C14)");
                }
            }
        }
        if (Ended() || !m_result.passed || m_boxDepth > 0) {
            return;
        }
        if (m_judging) {
            const Shown actual = Actual();
            const std::string difference = m_model->Expected().Differences(actual);
            if (!difference.empty()) {
                Violation("model: after " + m_result.events.back() + ": " + difference + "\n  predicted: " +
                          m_model->Expected().Describe() + "\n  shown:     " + actual.Describe());
                return;
            }
        }
        // The focus is on a control that can act (the keyboard tests' rule): Enter and Space
        // always reach something, and Exit that the wizard lent for want of Next is Next's
        // again once Next can act, unless the owner chose Exit himself.
        // (Once the end is confirmed the wizard waits for its workers with nothing to act on.)
        if (m_judging && !m_window->FocusCheckQueued() && !m_dialog->IsWaitingForWorkers()) {
            const int focus = m_window->Focus();
            if (focus == 0 || !m_window->Visible(focus) || !m_window->Enabled(focus)) {
                Violation("the focus is on control " + std::to_string(focus) + ", which cannot act, after " + after +
                          " at step " + std::to_string(m_dialog->Step()));
                return;
            }
            if (focus == kIdCancel && !m_ownerChoseExit && m_window->Visible(kIdOk) && m_window->Enabled(kIdOk)) {
                Violation("the focus stays on Exit, which the wizard lent, with Next enabled after " + after +
                          " at step " + std::to_string(m_dialog->Step()));
                return;
            }
        }
        // Before the first page is composed the template's boxes both stand; the model has
        // judged that state already.
        if (m_window->Visible(IDC_EDIT_MESSAGE) && m_window->Visible(IDC_EDIT_UPPER) &&
            m_window->Text(IDC_EDIT_MESSAGE).empty() && m_window->Text(IDC_EDIT_UPPER).empty()) {
            return;
        }
        const int step = m_dialog->Step();
        const bool messageShown = m_window->Visible(IDC_EDIT_MESSAGE);
        const bool upperShown = m_window->Visible(IDC_EDIT_UPPER);
        const std::string where = " at step " + std::to_string(step) + " after " + after;
        if (messageShown == upperShown) {
            Violation(std::string("the message box and the upper text box are both ") +
                      (messageShown ? "shown" : "hidden") + where);
            return;
        }
        const Box box = messageShown ? Box::Message : Box::Upper;
        const std::wstring& text = m_window->Text(messageShown ? IDC_EDIT_MESSAGE : IDC_EDIT_UPPER);
        const unsigned message = PageMessageOf(text);
        const AllowedPage* row = FindAllowedPage(step, message, box);
        // A page in passing stands only while the model knows of a worker or a message between it
        // and the next predicted page, not on the dialog's own bookkeeping.
        const bool busy = m_judging ? m_model->Busy() : (m_dialog->HasRunningWorkers() || !m_window->QueueEmpty());
        if (row == nullptr) {
            Violation("page " + std::to_string(message) + (box == Box::Upper ? " (upper)" : "") +
                      " is not allowed" + where);
            return;
        }
        if (m_stats != nullptr) {
            m_stats->pages[{step, message}] += 1;
            if (message == 112) {
                const std::wstring& shown = m_window->Text(IDC_EDIT_MESSAGE);
                const size_t code = shown.find_first_of(L"0123456789");
                // A failure of the PC's side from a moment on counts apart from a package
                // damaged from the start.
                m_stats->errorPages[std::string(m_signatureRefused ? "signature-refused"
                                                : m_pcFailed       ? std::string("pc-") + m_pcFailure
                                                                   : PackageDamageName(m_packageCondition.damage)) +
                                    ": " + Narrow(code == std::wstring::npos ? shown : shown.substr(code, 3))] += 1;
            }
        }
        if (row->after != After::Anything) {
            const bool firmware = row->after == After::FirmwareNotFound;
            const AllowedPage* passing = FindPassingPage(step, message, box);
            if (passing != nullptr && busy) {
                row = passing;
            } else if (m_model->LastNotification() != 11 ||
                       m_model->LastNotifier() != (firmware ? WorkerKind::Firmware : WorkerKind::Data)) {
                Violation("page " + std::to_string(message) + where + " without notification 11 of the " +
                          (firmware ? "firmware" : "data") + " transfer");
                return;
            }
        }
        if (row->inPassing && !busy) {
            Violation("page " + std::to_string(message) + " stands" + where + " with no worker and no message left");
            return;
        }
        // The table's rule for Next holds for a settled page; while a worker runs or a message
        // waits, the model alone judges Next.
        const bool ending = m_dialog->IsWaitingForWorkers() || busy;
        const bool next = m_window->Enabled(kIdOk);
        switch (busy ? NextRule::Free : row->next) {
        case NextRule::Enabled:
            if (!next && !ending) {
                Violation("Next disabled on page " + std::to_string(message) + where);
            }
            break;
        case NextRule::Disabled:
            if (next) {
                Violation("Next enabled on page " + std::to_string(message) + where);
            }
            break;
        case NextRule::AgreeChecked:
            if (next != m_window->Control(IDC_RADIO_AGREE).checked && !ending) {
                Violation("Next does not follow the agree button" + where);
            }
            break;
        case NextRule::OffUntilRemoval:
            if (next && !m_model->RemovalSincePage() && !ending) {
                Violation("Next enabled on page " + std::to_string(message) + where + " with no removal since");
            }
            break;
        case NextRule::Free:
            break;
        }
        if (m_window->Visible(IDC_RADIO_AGREE) != AgreeVisibleAt(step)) {
            Violation("the agree button is " + std::string(AgreeVisibleAt(step) ? "hidden" : "shown") + where);
        }
        if (!m_window->Visible(kIdCancel) || (!m_window->Enabled(kIdCancel) && !ending)) {
            Violation("Exit is not available" + where);
        }
    }

public:
    // No name the unit installs from (the firmware file, the data folder's files) ever holds
    // bytes other than the package's, also after a cut copy; the staging names and an old data
    // folder's removal name, which the unit does not install from, may hold anything of a cut
    // run. Nothing else is on the unit.
    void CheckUnitFiles(const std::string& moment)
    {
        // The volume changes only through the file services (each a new generation) and a
        // pull that cuts it back: a volume judged whole before is still whole.
        const std::pair<uint64_t, int> judged{m_files.Generation(), m_unit->State().cutBacks};
        if (m_unitFilesJudged == judged) {
            return;
        }
        m_unitFilesJudged = judged;
        const WalkPackage& package = Package();
        for (const std::wstring& inside : m_files.Listing(kUnitFolderDrive)) {
            const std::wstring path = std::wstring{kUnitFolderDrive, L':', L'\\'} + inside;
            if (m_files.IsFolder(path)) {
                if (inside != L"482TN_UP" && inside != kDataStaging && inside != kDataRemoval) {
                    Violation("an unknown folder on the unit at " + moment + ": " + Narrow(inside));
                }
                continue;
            }
            if (inside == kFirmwareStaging || inside.rfind(kDataStaging + L"\\", 0) == 0 ||
                inside.rfind(kDataRemoval + L"\\", 0) == 0) {
                continue;
            }
            const std::string* expected = nullptr;
            if (inside == L"QVR482TN.XFW") {
                expected = &package.firmware;
            } else if (inside.rfind(L"482TN_UP\\", 0) == 0) {
                const auto found = package.dataFiles.find(inside.substr(9));
                if (found != package.dataFiles.end()) {
                    expected = &found->second;
                }
            }
            if (expected == nullptr) {
                Violation("an unknown file on the unit at " + moment + ": " + Narrow(inside));
                continue;
            }
            if (m_files.Contents(path) != *expected) {
                Violation("a name the unit installs from holds bytes that are not the package's at " + moment + ": " +
                          Narrow(inside));
            }
        }
    }

    // The cable pulled: what the unit's volume holds after it is judged when the pull took
    // back something the program wrote.
    void PullUnit()
    {
        const int cutBacks = m_unit->State().cutBacks;
        Broadcast(m_unit->Unplug());
        if (m_unit->State().cutBacks != cutBacks) {
            CheckUnitFiles("a pull that took writes back");
        }
    }

    // A copy onto the unit that the pull about to come cuts off: the first half of its source
    // has arrived, in a file that was never closed.
    void CutCopyArrives(const std::wstring& destination)
    {
        std::ifstream in(std::filesystem::path(m_volume->CopySource(destination)), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::wstring inside = InsideUnit(destination);
        // A folder that an earlier pull took back holds nothing: the copy made no file.
        const size_t cut = inside.rfind(L'\\');
        if (cut != std::wstring::npos &&
            !m_files.IsFolder(std::wstring{kUnitFolderDrive, L':', L'\\'} + inside.substr(0, cut))) {
            return;
        }
        m_files.PutFile(std::wstring{kUnitFolderDrive, L':', L'\\'} + inside, bytes.substr(0, bytes.size() / 2));
        m_unit->NoteUnclosedWrite(std::wstring{kUnitLetter, L':', L'\\'} + inside);
    }

    // The unit never installs bytes other than the package's: each installation it recorded
    // since the last look took the package's firmware and data files, byte for byte.
    void CheckInstallations()
    {
        const WalkPackage& package = Package();
        const std::vector<UnitInstallation> installations = m_unit->Installations();
        for (size_t k = m_installationsSeen; k < installations.size(); ++k) {
            const UnitInstallation& installation = installations[k];
            const std::string where = " at the unit's start " + std::to_string(installation.start);
            if (installation.firmware && installation.firmwareBytes != package.firmware) {
                Violation("the unit installed a firmware that is not the package's" + where);
            }
            for (const auto& file : installation.dataFiles) {
                const auto found = package.dataFiles.find(file.first);
                if (found == package.dataFiles.end() || found->second != file.second) {
                    Violation("the unit installed a data file that is not the package's" + where + ": " +
                              Narrow(file.first));
                }
            }
            // A start that takes the unit to a new version took a whole update: the package's
            // firmware and its data folder with every file, whatever a pull left on the volume.
            if (installation.versionAfter != m_versionSeen) {
                std::map<std::wstring, std::string> data(installation.dataFiles.begin(), installation.dataFiles.end());
                // An earlier run's folder that the walk put there whole counts as a set too.
                const bool oldSet = m_oldFolderPut && data == std::map<std::wstring, std::string>{
                                                                  {L"MAP.DAT", package.dataFiles.at(L"MAP.DAT")}};
                if (!installation.data || (data != package.dataFiles && !oldSet)) {
                    Violation("the unit took a new version from a data folder that is not the package's whole set" + where);
                }
                m_versionSeen = installation.versionAfter;
            }
        }
        m_installationsSeen = installations.size();
    }

    // "Update completed": the installation that brought the unit to the package's version took
    // the package's whole firmware and every data file of it, byte for byte.
    void CheckCompletedInstallation()
    {
        const WalkPackage& package = Package();
        for (const UnitInstallation& installation : m_unit->Installations()) {
            if (installation.versionAfter < kPackageVersion) {
                continue;
            }
            std::map<std::wstring, std::string> data(installation.dataFiles.begin(), installation.dataFiles.end());
            if (!installation.data || data != package.dataFiles) {
                Violation("message 122 where the unit's update took data files that are not the package's, at its start " +
                          std::to_string(installation.start));
            }
            return;
        }
        Violation("message 122 where no installation of the unit brought it to the package's version");
    }

private:
    std::mt19937_64 m_rng;
    std::mt19937_64 m_pullRng;
    int m_versionSeen = 0;
    std::atomic<int> m_cutBacksAtWorkerStart{0};
    // The transfer that runs, watched from its start to its end on its own thread.
    struct TransferWatch {
        uintptr_t token = 0;  // the worker's token, with which it posts its end
        bool firmware = false;
        int cutBacks = 0;
        uint64_t unitEvents = 0;
        bool unitSteady = false;  // plugged, writable and readable at the start
        std::map<std::wstring, std::string> stagingBefore;
        bool passedSizeTest = false;  // it posted 15 or copied onto the unit
    };
    std::mutex m_watchLock;
    std::optional<TransferWatch> m_watch;
    uintptr_t m_workerStarts = 0;
    unsigned m_closingJudged = 0;
    bool m_ownerChoseExit = false;  // the owner's last click went to Exit
    bool m_pcFailed = false;
    const char* m_pcFailure = "";
    std::mt19937_64 m_pcRng;
    // The unit's files as Condition last read them, and the folder's generation then.
    mutable std::optional<std::pair<std::pair<uint64_t, int>, UnitCondition>> m_filesSeen;  // the unit's version before the installations not yet looked at
    WalkStats* m_stats;
    WalkResult m_result;
    std::mutex m_violationLock;
    Gate m_gate;
    // The unit's volume lives in memory: the walks judge the program, not the host's files.
    FakeVolume m_files{FakeVolume::Backing::Memory};
    // The unit's installer reads its volume's folder directly, past the gate and the switches.
    VolumeUnitStorage m_storage{m_files};
    FakeDeviceTree m_platform;
    MemoryPackagePlatform m_package{Package().program};
    WalkLog m_log{m_gate};
    std::unique_ptr<EmulatedUnit> m_unit;
    std::unique_ptr<EmulatedVolumeServices> m_unitVolume;
    std::unique_ptr<GatedDevice> m_device;
    std::unique_ptr<GatedVolume> m_volume;
    WalkWindow* m_window = nullptr;
    CQVR207Dlg* m_dialog = nullptr;
    unsigned m_chaos = 0;
    std::unique_ptr<WalkModel> m_model;
    PackageCondition m_packageCondition;
    bool m_signatureRefused = false;
    VerdictTiming m_verdictTiming = VerdictTiming::AtOnce;
    std::unique_ptr<WalkSignatureGate> m_signature;
    // A program with no verdict to wait for checks nothing (the unchecked gate).
    bool SignatureChecked() const { return m_signatureRefused || m_verdictTiming != VerdictTiming::AtOnce; }
    bool m_cooperative = false;
    Road m_road = Road::Sound;
    bool m_judging = true;
    bool m_inRemoval = false;  // a removal's device change is being handled
    std::atomic<uint64_t> m_unitEvents{0};
    uint64_t m_lastTicketSeen = 0;
    bool m_oldFolderPut = false;
    bool m_cutDone = false;
    Moment m_moment;
    unsigned m_momentGranted = 0;  // the calls of the moment's transfer let through so far
    bool m_momentDone = false;
    bool m_secondRun = false;
    size_t m_installationsSeen = 0;
    bool m_filesChanged = true;
    bool m_hasty = false;  // a cooperative owner who goes on before the window catches up
    std::set<int> m_hastyNextSteps;
    int m_hastyPullAt = 0;
    bool m_hastyPulled = false;
    bool m_hastyWindowAgain = false;
    bool m_hastyReplugAtOffer = false;
    bool m_hastySwapped = false;
    bool m_hastyFullAtData = false;
    bool m_tightDone = false;
    std::string m_leftovers;  // what earlier runs left on the unit at the start, by name
    std::optional<std::pair<uint64_t, int>> m_unitFilesJudged;
    int m_startsSeen = -1;
    int m_boxes = 0;
    int m_boxDepth = 0;
    bool m_finishing = false;
    RecordingSession m_session;
    std::mt19937_64 m_sessionRng;  // when the session asks to end: apart from the owner's and the unit's
};

void NoteWorkerPost(Walker& walker, unsigned message, uintptr_t wParam)
{
    walker.OnWorkerPost(message, wParam);
}

bool GatedDevice::RequestEject(DeviceNode node, EjectVeto& veto)
{
    m_gate.Pass("eject", L"", false);
    const bool accepted = m_inner.RequestEject(node, veto);
    if (accepted) {
        m_walker.OnEjected();
    }
    return accepted;
}

bool GatedVolume::CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    if (OnUnit(destination)) {
        std::lock_guard<std::mutex> lock(m_sourcesLock);
        m_copySources[destination] = source;
    }
    if (m_gate.Pass("copy", destination, OnUnit(destination))) {
        // The unit went while the copy ran: what had arrived is on its volume as the walk left
        // it before the pull (Walker::CutCopyArrives).
        return Failed(kErrorDeviceNotConnected);
    }
    return Forwarded(m_inner.CopyFileTo(source, destination, failIfExists));
}

bool GatedVolume::RemoveFile(const std::wstring& path)
{
    m_gate.Pass("remove", path, false);
    return Forwarded(m_inner.RemoveFile(path));
}

bool GatedVolume::TruncateFile(const std::wstring& path)
{
    m_gate.Pass("truncate", path, false);
    return Forwarded(m_inner.TruncateFile(path));
}

int GatedVolume::ShellDelete(WindowHandle owner, const std::wstring& sourceList)
{
    m_gate.Pass("shell-delete", sourceList, false);
    return m_inner.ShellDelete(owner, sourceList);
}

int WalkWindow::ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons)
{
    return m_walker.OnMessageBox(text, caption, buttons);
}

void WalkWindow::SetControlText(int id, const std::wstring& text)
{
    HeadlessWindow::SetControlText(id, text);
    m_walker.OnTextSet(id, text);
}

}  // namespace

void WalkStats::Add(const WalkStats& other)
{
    walks += other.walks;
    events += other.events;
    for (const auto& entry : other.byKind) {
        byKind[entry.first] += entry.second;
    }
    for (const auto& entry : other.byKindAndStep) {
        byKindAndStep[entry.first] += entry.second;
    }
    for (const auto& entry : other.endsByResult) {
        endsByResult[entry.first] += entry.second;
    }
    for (const auto& entry : other.allowances) {
        allowances[entry.first] += entry.second;
    }
    for (const auto& entry : other.policies) {
        policies[entry.first] += entry.second;
    }
    leftoverStarts += other.leftoverStarts;
    for (const auto& entry : other.roads) {
        roads[entry.first] += entry.second;
    }
    for (const auto& entry : other.errorPages) {
        errorPages[entry.first] += entry.second;
    }
    for (const auto& entry : other.pages) {
        pages[entry.first] += entry.second;
    }
}

WalkResult RunWalk(uint64_t seed, WalkStats* stats)
{
    // The volumes and temporary files are small folders: in memory where the machine has one,
    // since reading a copy back past the cache would otherwise wait for the disk each time.
    static const bool inMemory = [] {
        std::error_code error;
        return std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error) &&
               setenv("TMPDIR", "/dev/shm", 0) == 0;
    }();
    (void)inMemory;
    Walker walker(seed, stats);
    return walker.Run();
}

std::string DescribeWalk(const WalkResult& result)
{
    std::ostringstream out;
    out << "walk seed " << result.seed << ": " << (result.passed ? "passed" : "VIOLATION: " + result.violation) << "\n";
    out << "events (" << result.events.size() << "):";
    for (const std::string& event : result.events) {
        out << " " << event;
    }
    out << "\nreplay: scripts/walk 1 " << result.seed << "\n";
    if (!result.log.empty()) {
        out << "the wizard's log:\n";
        for (const std::string& line : result.log) {
            out << "  " << line << "\n";
        }
    }
    return out.str();
}

void StartWalkWatchdog(int seconds)
{
    if (g_watchActive.exchange(true)) {
        return;
    }
    Beat();
    std::thread([seconds] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (NowMs() - g_lastBeat.load() > int64_t{seconds} * 1000) {
                std::lock_guard<std::mutex> lock(g_watchLock);
                std::fprintf(stderr, "walk seed %llu: VIOLATION: hang, no event ended within %d s\nevents:",
                             static_cast<unsigned long long>(g_watchSeed), seconds);
                if (g_watchEvents != nullptr) {
                    for (const std::string& event : *g_watchEvents) {
                        std::fprintf(stderr, " %s", event.c_str());
                    }
                }
                std::fprintf(stderr, "\nreplay: scripts/walk 1 %llu\n", static_cast<unsigned long long>(g_watchSeed));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }).detach();
}

uint64_t MomentSeed(bool firmware, MomentAction action, bool cachedVolume, unsigned call)
{
    return kMomentSeeds + call + (firmware ? 0 : 256) + (action == MomentAction::Exit ? 0 : 512) +
           (cachedVolume ? 1024 : 0);
}

bool MomentReached(const WalkResult& result)
{
    return result.momentReached;
}
