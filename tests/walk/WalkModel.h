#pragma once
// The reference model the random walks judge the wizard by. It is written from what the pages,
// the buttons, the notifications, the device changes and the workers must do, not from the
// dialog's code. Given the state before an event and the event, it predicts what the owner
// sees after it: the step, both text boxes (visible, exact text with every placeholder filled),
// the picture and its bitmap, Next, the agree button, Exit and any message box; and for each
// worker, from the unit's condition, the notifications it posts and so the result page.
//
// The wizard's own choices where the description leaves one, and every place where it departs
// from the description, are listed once in WalkModel.cpp under "The product's choices".
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The emulated unit's condition, as the walk reads it when an event happens.
struct UnitCondition {
    bool plugged = false;
    bool sibling = false;
    bool otherProduct = false;
    bool openWindow = false;
    bool lowFreeSpace = false;
    bool writeProtected = false;
    bool driveUnreadable = false;
    int version = 0;
    bool firmwareFileOnUnit = false;
    bool dataFolderOnUnit = false;
    bool firmwareStagingOnUnit = false;  // QVR482TN.STG, left by a cut run
    bool dataStagingOnUnit = false;      // 482TN_UP.STG, likewise
    // Pulls so far that took back part of what the program wrote (a volume that caches writes).
    int cutBacks = 0;

    bool operator==(const UnitCondition& o) const;
    std::string Describe() const;
};

// How the program's own file and package are damaged.
enum class PackageDamage {
    None,
    CannotOpen,               // 101 for every record
    BadOffset,                // 103 for every record
    TooManyRecords,           // 105 for every record
    DigestMismatch,           // 109 for every record
    TemporaryCannotBeMade,    // 114 for every record read into a temporary file
    TemporaryWritesFail,      // 115 for every record read into a temporary file
    FileCountTooLarge,        // the file count names one file more than the package has: 110
};
const char* PackageDamageName(PackageDamage damage);

struct PackageCondition {
    PackageDamage damage = PackageDamage::None;
    bool programUnreadable = false;  // the program file can no longer be opened (101), from a moment on
    int recordCount = 0;             // records the package holds
    std::wstring versionText;        // record 1
    int versionHundredths = 0;       // record 1 as the gates compare it
    int flags = 0;                   // record 0

    // The package error of reading `record` (in a temporary file when `fileMode`), 0 for none.
    int ErrorOf(int record, bool fileMode) const;
};

enum class WorkerKind { Signature, Connection, Firmware, Data, Completion };
const char* WorkerName(WorkerKind kind);

// What someone posted to the window, as the model sees it.
struct ModelPost {
    enum Kind { Progress, EnableNext, ShowStepPage, Removal, Arrival, WorkerFinished } kind = Progress;
    unsigned code = 0;  // Progress: notification code; WorkerFinished: the worker's token
    int32_t value = 0;
    bool anyValue = false;  // a prediction that leaves the value open (a shell's result)
    std::string Describe() const;
};

// What the owner sees.
struct Shown {
    int step = 0;
    bool messageVisible = true;
    std::wstring messageText;
    bool upperVisible = true;
    std::wstring upperText;
    bool pictureVisible = true;
    unsigned bitmap = 0;
    bool nextEnabled = true;
    bool agreeVisible = true;
    bool agreeEnabled = true;
    bool agreeChecked = false;
    bool exitVisible = true;
    bool exitEnabled = true;

    // The differences to `actual`, empty when the owner sees what the model predicts.
    std::string Differences(const Shown& actual) const;
    std::string Describe() const;
};

class WalkModel {
public:
    // `signatureChecked`: the program has a verdict on its signature to wait for, so the
    // wizard starts its check beside the first page; `signatureRefused`: the verdict refuses.
    WalkModel(const PackageCondition& package, bool signatureRefused, bool signatureChecked, const Shown& template_);

    // --- Events. Each takes the unit and the package as they are when it happens and the count
    // of unit events so far (a worker run is judged exactly only while no unit event fell into it).
    void Open(const UnitCondition& unit, uint64_t unitEvents);
    void Next(const UnitCondition& unit, uint64_t unitEvents);
    void Agree();
    void Exit();
    void DeviceChange(bool arrival, const UnitCondition& unit, uint64_t unitEvents);
    std::string Delivered(const ModelPost& post, const UnitCondition& unit, uint64_t unitEvents);
    void SetPackage(const PackageCondition& package) { m_package = package; }

    // --- What the walk saw, each returning the difference to the prediction (empty: none).
    std::string BoxShown(unsigned textId);
    void BoxAnswered(bool ok);
    std::string WorkerStarted(WorkerKind kind);
    std::string Posted(bool fromWindowThread, bool fromSignatureCheck, const ModelPost& post, uint64_t unitEvents);
    // The running transfer reached a call on the unit's files (its last look at the end lies
    // before that), or was let through a call that writes to the unit (C15). Returns the
    // difference to the prediction.
    std::string TransferReachedUnitFiles();
    std::string TransferWrote();
    // The running worker (not the signature check) was let through a call into the device or
    // file services: `op` as the walk's gate names it ("drives", "usb-list", "free-space",
    // "attributes", "shell-delete", "copy", "verify", "remove", "truncate", "make-folder",
    // "rename", "flush", "eject"), whether it concerns the unit's files, the unit as it was when the call
    // went, and whether the unit was pulled out under a copy; `name` is the object's name in the
    // unit's root (as "482TN_UP.STG\\A.DAT"), empty for the root itself or any other call. A run
    // that a unit event fell into is predicted from these steps.
    void WorkerStep(const std::string& op, bool onUnitFiles, const UnitCondition& unit, bool cut,
                    const std::wstring& name = std::wstring());
    // At the end of each event: predicted starts, posts and boxes that did not happen.
    std::string EventOver();

    const Shown& Expected() const { return m_shown; }
    bool Ended() const { return m_end == End::Ended; }
    bool Ending() const { return m_end != End::Running; }
    int EndResult() const { return m_endResult; }
    // True while a worker runs or a message the model knows of waits: the page may still change.
    bool Busy() const { return m_workers > 0 || !m_queue.empty(); }
    // True while a transfer that writes to the unit runs: from its start until the window has
    // handled its end. A shut-down or log-off is refused exactly then, and the PC kept awake.
    bool TransferWrites() const { return m_transfers > 0; }
    // The last notification handled and the worker that posted it (nullopt: the window itself).
    unsigned LastNotification() const { return m_lastCode; }
    std::optional<WorkerKind> LastNotifier() const { return m_lastNotifier; }
    bool RemovalSincePage() const { return m_removalSincePage; }
    // True once the refusal of the program's signature is shown: its page is final (C13).
    bool RefusalShown() const { return m_refusalShown; }
    // The unit condition a walk of a cooperative owner must end on: the page and step.
    static std::pair<int, unsigned> ResultFor(const UnitCondition& start, const PackageCondition& package,
                                              bool signatureRefused);

    // The allowances the model used for runs it could not predict exactly, by their reason.
    const std::map<std::string, uint64_t>& AllowancesUsed() const { return m_allowancesUsed; }

private:
    enum class End { Running, Waiting, Ended };
    // Where a call falls in a worker's run.
    enum class Phase { Scan, FreeSpace, Removal, Write, Eject };
    struct Step {
        Phase phase;
        std::string op;
        UnitCondition unit;
        bool cut = false;
        bool firstInPhase = false;
        std::wstring name;  // the object's name in the unit's root, as WorkerStep takes it
    };
    struct Run {
        WorkerKind kind;
        std::vector<Step> steps;
        std::optional<UnitCondition> lastCallSaw;  // the unit as the last call let through met it
        std::vector<ModelPost> seen;  // what it posted so far (no worker end)
        uintptr_t token = 0;
        uint64_t unitEvents = 0;
        UnitCondition unit;
        std::vector<ModelPost> expected;
        size_t at = 0;
        bool stable = true;
        bool enableNextSeen = false;
        bool finished = false;
        std::string why;  // the condition the prediction came from
        // C15: what the transfer had done when the end was confirmed.
        bool reachedUnitFiles = false;
        bool wrote = false;
        bool mustStop = false;  // the end came before its last look at it: it writes nothing
        bool lastTerminal = false;  // its last post ends a run that wrote (a page request, 16, 20)
    };
    Run* RunningTransfer();
    struct ExpectedStart {
        WorkerKind kind;
        UnitCondition unit;
        uint64_t unitEvents;
    };

    void ShowMessage(unsigned id);
    void ShowUpperMessage(unsigned id);
    void ShowStepPage(const UnitCondition& unit, uint64_t unitEvents);
    void PresenceCheck(const UnitCondition& unit, std::function<void()> then);
    void EndWhenWorkersFinished(int result);
    void StartWorker(WorkerKind kind, const UnitCondition& unit, uint64_t unitEvents);
    void StartCompletionCheck(const UnitCondition& unit, uint64_t unitEvents);
    void ExpectWindowPost(const ModelPost& post);
    void Progress(unsigned code, int32_t value, const UnitCondition& unit, uint64_t unitEvents);
    std::vector<ModelPost> Predict(WorkerKind kind, const UnitCondition& unit, std::string& why) const;
    // The runs the steps of `run` allow (one, or one per state the scan may have met the unit
    // in), each with why.
    std::vector<std::pair<std::vector<ModelPost>, std::string>> PredictFromSteps(const Run& run) const;
    static std::string DescribeSteps(const Run& run);
    void ApplyWorkerPost(Run& run, const ModelPost& post);

    PackageCondition m_package;
    bool m_signatureRefused;
    bool m_signatureChecked;
    Shown m_shown;
    wchar_t m_drive = 0;          // the drive letter the eject and the close-window page use
    std::wstring m_driveText;     // the drive text of the drive pages
    End m_end = End::Running;
    int m_endResult = 0;
    int m_workers = 0;            // started and not yet reaped
    int m_transfers = 0;          // firmware and data transfers started and not yet reaped
    uintptr_t m_nextToken = 0;
    std::map<uintptr_t, WorkerKind> m_tokens;
    uintptr_t m_completionToken = 0;
    bool m_completionAgain = false;
    bool m_readyForDataPosted = false;
    std::deque<ModelPost> m_windowPosts;      // predicted posts of the window thread, in order
    std::deque<ExpectedStart> m_starts;       // predicted worker starts
    std::deque<bool> m_enableRequests;        // the value of each posted Next request, in order
    std::vector<Run> m_runs;                  // the run that posts is the last one not finished
    struct PendingBox {
        unsigned textId;
        std::function<void(bool)> then;
    };
    std::vector<PendingBox> m_boxes;          // predicted and not shown yet
    std::vector<std::function<void(bool)>> m_openBoxes;  // shown, awaiting the answer
    unsigned m_lastCode = 0;
    std::optional<WorkerKind> m_lastNotifier;
    bool m_removalSincePage = false;
    bool m_refusalShown = false;  // C13
    int m_signatureChecks = 0;    // signature checks started and not yet reaped (C14)
    int WorkersToWaitFor() const { return m_workers - m_signatureChecks; }
    // The window's queue as the model knows it: each post and who made it (none: the window).
    std::deque<std::pair<ModelPost, std::optional<WorkerKind>>> m_queue;
    std::map<std::string, uint64_t> m_allowancesUsed;
};
