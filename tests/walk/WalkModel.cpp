#include "walk/WalkModel.h"

#include <sstream>

#include "wording/PageWording.h"

// =============================================================================================
// The product's choices. Where the description of the wizard leaves a choice, or where the
// wizard departs from it on purpose, the model follows the wizard; each such place is here,
// with why, and the code below refers to it by its number.
//
//  C1  Exit is disabled, with Next and the agree button, once the end is confirmed while a
//      worker still runs; the window then ignores commands, notifications and device changes
//      until the last worker has ended: a transfer is never cut off mid-copy.
//  C2  A firmware transfer that no longer finds the unit posts 11, and the handler of 11 at
//      step 5 goes back to step 4 (the firmware offer), not to step 8: Next then runs the
//      firmware transfer again instead of skipping to the data.
//  C3  Notifications 9 and 11 run the presence check after their page: the page asks to press
//      Next again, and Next must not wait for a device change when the unit is attached.
//  C4  Only the first arrival at step 7 posts 22 until that 22 is handled: a re-plug brings
//      several arrivals, and a second 22 handled after Next started the data transfer would
//      take the wizard back to step 8 with Next enabled while the transfer runs.
//  C5  Notification 6 starts a completion check only at step 11 and only one at a time; an
//      arrival meanwhile runs one more check after it: two checks would race over the files,
//      and a check on the connect page would run beside the connection check.
//  C6  An exception out of a worker ends its run with notification 16: the procedure has
//      unwound, and the run ends as one whose files could not be handled.
//  C7  A copy onto the unit is read back and flushed, and the names the package gives are
//      checked; a read-back, a flush or a name that fails gives 16 (also when the damaged copy
//      stays: it lies under a staging name), and a damaged copy is removed or emptied.
//  C8  Workers touch no control: the transfers' Next (disabled at their start, enabled when the
//      eject is refused) and their closing page are requests posted to the window and take
//      effect when the window handles them, in posting order.
//  C9  The transfers wait for the program's verdict on its own signature before the gate; a
//      refused program posts 10 with the refusal's code 116 (also from the check that starts
//      with the first page) and writes nothing: no 5 or 23, Next is left to the error page.
//  C10 A removal whose existence test cannot read the volume's root reports the root's error
//      (20, or 21 after the update) rather than "removed": "completed" is never shown while the
//      files may still be on the unit.
//  C11 The box "another product attached" and Exit's box, answered OK, end the wizard only
//      once every worker has returned (as C1); the box of the presence check leaves Next alone.
//  C12 Workers are judged exactly from the unit's condition at their start when no unit event
//      falls into their run. A run a unit event fell into is predicted from the unit as each of
//      its calls met it (PredictFromSteps); two outcomes are allowed only where the walk cannot
//      tell which one the run met: a unit that changed between two calls of one scan (met in
//      either state, or in neither: not found).
//  C13 The refusal of the program's signature (10 with 116) is final: no later notification
//      is handled (it neither replaces the page nor hides the picture; a transfer's own refusal
//      only shows it again), and neither a presence check nor a worker's request enables Next.
//      A re-plug must not offer a Next under an error whose only way out is Exit.
//  C14 The end of the wizard does not wait for the signature check: Windows' answer may never
//      come, and the transfers that wait for it stop when the wizard ends.
//  C15 A transfer that has not reached the unit's files when the end is confirmed stops at
//      its last look at the end (before the old file's removal), or earlier at a failure of
//      its own, and writes nothing: the owner asked to leave before anything reached the unit.
//      One that is past that look goes on to its end (C1) and posts it: it never stops with
//      part of its files written.
// =============================================================================================

namespace {

constexpr unsigned kIntroduction = 102;
constexpr unsigned kExitQuestion = 104;
constexpr unsigned kPackageError = 112;
constexpr unsigned kConnect = 114;
constexpr unsigned kChecking = 115;
constexpr unsigned kNotConnected = 116;
constexpr unsigned kConnectionChecked = 118;
constexpr unsigned kFirmwareStarted = 119;
constexpr unsigned kCloseDriveWindow = 120;
constexpr unsigned kReplugFirmware = 121;
constexpr unsigned kCompleted = 122;
constexpr unsigned kNotUpdated = 123;
constexpr unsigned kDriveInaccessible = 124;
constexpr unsigned kNoFreeSpace = 125;
constexpr unsigned kFileAccessFailed = 126;
constexpr unsigned kTerms = 127;
constexpr unsigned kOtherModel = 128;
constexpr unsigned kOtherProduct = 129;
constexpr unsigned kCannotDeleteBefore = 130;
constexpr unsigned kSameOrOlder = 132;
constexpr unsigned kListJisData = 133;
constexpr unsigned kListFirmware = 134;
constexpr unsigned kCannotDeleteAfter = 148;
constexpr unsigned kReadyForData = 149;
constexpr unsigned kReplugData = 150;
constexpr unsigned kDataStarted = 151;
constexpr unsigned kBitmapConnect = 141;
constexpr unsigned kBitmapReplug = 142;
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
constexpr int kSignatureRefused = 116;
constexpr wchar_t kUnitDrive = L'E';  // the only letter the unit is ever mounted at in the walks

std::wstring Text(unsigned id)
{
    return PageWording(id);
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// The shell's answer for a removal, and the error of a rename, on a write-protected volume
// (ERROR_WRITE_PROTECT): the value of notifications 20 and 21 where a plugged unit refused them.
constexpr int32_t kWriteProtected = 19;

ModelPost P(unsigned code, int32_t value = 0)
{
    ModelPost post;
    post.kind = ModelPost::Progress;
    post.code = code;
    post.value = value;
    return post;
}
ModelPost PAny(unsigned code)
{
    ModelPost post = P(code);
    post.anyValue = true;
    return post;
}
ModelPost Request(ModelPost::Kind kind)
{
    ModelPost post;
    post.kind = kind;
    return post;
}

bool Same(const ModelPost& predicted, const ModelPost& seen)
{
    if (predicted.kind != seen.kind) {
        return false;
    }
    if (predicted.kind == ModelPost::Progress) {
        return predicted.code == seen.code && (predicted.anyValue || predicted.value == seen.value);
    }
    return true;
}

}  // namespace

bool UnitCondition::operator==(const UnitCondition& o) const
{
    return plugged == o.plugged && sibling == o.sibling && otherProduct == o.otherProduct &&
           openWindow == o.openWindow && lowFreeSpace == o.lowFreeSpace && writeProtected == o.writeProtected &&
           driveUnreadable == o.driveUnreadable && version == o.version &&
           firmwareFileOnUnit == o.firmwareFileOnUnit && dataFolderOnUnit == o.dataFolderOnUnit &&
           firmwareStagingOnUnit == o.firmwareStagingOnUnit && dataStagingOnUnit == o.dataStagingOnUnit &&
           cutBacks == o.cutBacks;
}

std::string UnitCondition::Describe() const
{
    std::ostringstream out;
    out << (plugged ? "plugged" : "unplugged") << " version=" << version << (sibling ? " sibling" : "")
        << (otherProduct ? " other-product" : "") << (openWindow ? " window-open" : "")
        << (lowFreeSpace ? " full" : "") << (writeProtected ? " write-protected" : "")
        << (driveUnreadable ? " unreadable" : "") << (firmwareFileOnUnit ? " firmware-file" : "")
        << (dataFolderOnUnit ? " data-folder" : "") << (firmwareStagingOnUnit ? " firmware-staging" : "")
        << (dataStagingOnUnit ? " data-staging" : "");
    if (cutBacks != 0) {
        out << " cut-backs=" << cutBacks;
    }
    return out.str();
}

const char* PackageDamageName(PackageDamage damage)
{
    switch (damage) {
    case PackageDamage::None: return "sound";
    case PackageDamage::CannotOpen: return "cannot-open";
    case PackageDamage::BadOffset: return "bad-offset";
    case PackageDamage::TooManyRecords: return "too-many-records";
    case PackageDamage::DigestMismatch: return "digest-mismatch";
    case PackageDamage::TemporaryCannotBeMade: return "temporary-cannot-be-made";
    case PackageDamage::TemporaryWritesFail: return "temporary-writes-fail";
    case PackageDamage::FileCountTooLarge: return "file-count-too-large";
    }
    return "?";
}

int PackageCondition::ErrorOf(int record, bool fileMode) const
{
    if (programUnreadable) {
        return 101;
    }
    switch (damage) {
    case PackageDamage::None: break;
    case PackageDamage::CannotOpen: return 101;
    case PackageDamage::BadOffset: return 103;
    case PackageDamage::TooManyRecords: return 105;
    case PackageDamage::DigestMismatch: return 109;
    case PackageDamage::TemporaryCannotBeMade: return fileMode ? 114 : 0;
    case PackageDamage::TemporaryWritesFail: return fileMode ? 115 : 0;
    case PackageDamage::FileCountTooLarge: break;
    }
    return record >= recordCount ? 110 : 0;
}

const char* WorkerName(WorkerKind kind)
{
    switch (kind) {
    case WorkerKind::Signature: return "signature";
    case WorkerKind::Connection: return "connection";
    case WorkerKind::Firmware: return "firmware";
    case WorkerKind::Data: return "data";
    case WorkerKind::Completion: return "completion";
    }
    return "?";
}

std::string ModelPost::Describe() const
{
    switch (kind) {
    case Progress:
        return "notification " + std::to_string(code) + "(" + (anyValue ? std::string("any") : std::to_string(value)) +
               ")";
    case EnableNext: return "Next request";
    case ShowStepPage: return "page request";
    case Removal: return "removal";
    case Arrival: return "arrival";
    case WorkerFinished: return "worker end";
    }
    return "?";
}

namespace {
// The start of a page's text, enough to tell the pages apart in a report.
std::string Opening(const std::wstring& text)
{
    return "\"" + Narrow(text.substr(0, 40)) + (text.size() > 40 ? "...\"" : "\"");
}
}  // namespace

std::string Shown::Describe() const
{
    std::ostringstream out;
    out << "step " << step << "; message box " << (messageVisible ? "shown " + Opening(messageText) : "hidden")
        << "; upper box " << (upperVisible ? "shown " + Opening(upperText) : "hidden") << "; picture "
        << (pictureVisible ? "shown " + std::to_string(bitmap) : "hidden") << "; Next "
        << (nextEnabled ? "enabled" : "disabled") << "; agree " << (agreeVisible ? "shown" : "hidden") << "/"
        << (agreeEnabled ? "enabled" : "disabled") << "/" << (agreeChecked ? "checked" : "unchecked") << "; Exit "
        << (exitVisible ? "shown" : "hidden") << "/" << (exitEnabled ? "enabled" : "disabled");
    return out.str();
}

namespace {
// Where two texts first differ, for a report that shows non-ASCII text as '?'.
std::string FirstDifference(const std::wstring& a, const std::wstring& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        ++at;
    }
    return " (they differ from character " + std::to_string(at) + ": predicted \"" +
           Narrow(a.substr(at, 12)) + "\", shown \"" + Narrow(b.substr(at, 12)) + "\")";
}
}  // namespace

std::string Shown::Differences(const Shown& a) const
{
    // Judged after every event: the usual answer, none, without a stream.
    if (step == a.step && messageVisible == a.messageVisible && upperVisible == a.upperVisible &&
        pictureVisible == a.pictureVisible && nextEnabled == a.nextEnabled && agreeVisible == a.agreeVisible &&
        agreeEnabled == a.agreeEnabled && agreeChecked == a.agreeChecked && exitVisible == a.exitVisible &&
        exitEnabled == a.exitEnabled && (!(messageVisible && a.messageVisible) || messageText == a.messageText) &&
        (!(upperVisible && a.upperVisible) || upperText == a.upperText) &&
        (!(pictureVisible && a.pictureVisible) || bitmap == a.bitmap)) {
        return std::string();
    }
    std::ostringstream out;
    const auto flag = [&](const char* what, bool predicted, bool actual) {
        if (predicted != actual) {
            out << what << " predicted " << predicted << " shown " << actual << "; ";
        }
    };
    if (step != a.step) {
        out << "step predicted " << step << " is " << a.step << "; ";
    }
    flag("message box visible", messageVisible, a.messageVisible);
    if (messageVisible && a.messageVisible && messageText != a.messageText) {
        out << "message text differs" << FirstDifference(messageText, a.messageText) << "; ";
    }
    flag("upper box visible", upperVisible, a.upperVisible);
    if (upperVisible && a.upperVisible && upperText != a.upperText) {
        out << "upper text differs" << FirstDifference(upperText, a.upperText) << "; ";
    }
    flag("picture visible", pictureVisible, a.pictureVisible);
    if (pictureVisible && a.pictureVisible && bitmap != a.bitmap) {
        out << "bitmap predicted " << bitmap << " shown " << a.bitmap << "; ";
    }
    flag("Next enabled", nextEnabled, a.nextEnabled);
    flag("agree visible", agreeVisible, a.agreeVisible);
    flag("agree enabled", agreeEnabled, a.agreeEnabled);
    flag("agree checked", agreeChecked, a.agreeChecked);
    flag("Exit visible", exitVisible, a.exitVisible);
    flag("Exit enabled", exitEnabled, a.exitEnabled);
    return out.str();
}

WalkModel::WalkModel(const PackageCondition& package, bool signatureRefused, bool signatureChecked,
                     const Shown& template_)
    : m_package(package), m_signatureRefused(signatureRefused), m_signatureChecked(signatureChecked), m_shown(template_)
{
}

// --- Page composition --------------------------------------------------------------------------

void WalkModel::ShowMessage(unsigned id)
{
    m_shown.messageText = Text(id);
    m_shown.messageVisible = true;
    m_shown.upperVisible = false;
    m_removalSincePage = false;
}

void WalkModel::ShowUpperMessage(unsigned id)
{
    m_shown.upperText = Text(id);
    m_shown.upperVisible = true;
    m_shown.messageVisible = false;
    m_removalSincePage = false;
}

void WalkModel::ShowStepPage(const UnitCondition& unit, uint64_t unitEvents)
{
    (void)unitEvents;
    m_shown.pictureVisible = false;
    switch (m_shown.step) {
    case 0: {
        m_shown.agreeVisible = false;
        // A record that cannot be read leaves the page to the error page of notification 10.
        for (int record : {0, 1}) {
            const int error = m_package.ErrorOf(record, false);
            if (error != 0) {
                ExpectWindowPost(P(10, error));
                return;
            }
        }
        std::wstring text = Text(kIntroduction);
        ReplaceAll(text, L"%VER", m_package.versionText);
        ReplaceAll(text, L"%DATA1", (m_package.flags & 1) != 0 ? Text(kListJisData) : std::wstring());
        ReplaceAll(text, L"%DATA2", (m_package.flags & 2) != 0 ? Text(kListFirmware) : std::wstring());
        m_shown.messageText = text;
        m_shown.messageVisible = true;
        m_shown.upperVisible = false;
        m_removalSincePage = false;
        return;
    }
    case 1:
        ShowMessage(kTerms);
        m_shown.agreeVisible = true;
        m_shown.nextEnabled = false;
        return;
    case 2:
        ShowUpperMessage(kConnect);
        PresenceCheck(unit, [this] {
            m_shown.agreeVisible = false;
            m_shown.bitmap = kBitmapConnect;
            m_shown.pictureVisible = true;
        });
        return;
    case 6:
    case 10: {
        m_shown.agreeVisible = false;
        std::wstring text = Text(kCloseDriveWindow);
        ReplaceAll(text, L"%DRIVE%", m_drive != 0 ? std::wstring(1, m_drive) : std::wstring());
        m_shown.messageText = text;
        m_shown.messageVisible = true;
        m_shown.upperVisible = false;
        m_removalSincePage = false;
        return;
    }
    case 7:
    case 11:
        m_shown.agreeVisible = false;
        ShowUpperMessage(m_shown.step == 7 ? kReplugFirmware : kReplugData);
        m_shown.bitmap = kBitmapReplug;
        m_shown.pictureVisible = true;
        return;
    default:
        return;
    }
}

// The scan stops at another product of the maker. The locator meets the other product among
// the USB devices before it gets to the unit, so at the first removable drive it examines (the
// unit's, or the other product's own) the scan ends with "another product".
void WalkModel::PresenceCheck(const UnitCondition& unit, std::function<void()> then)
{
    if (!unit.otherProduct && unit.plugged) {
        m_shown.nextEnabled = !m_refusalShown;  // C13
    } else if (unit.otherProduct) {
        m_boxes.push_back({kOtherProduct, [this, then](bool ok) {
                               if (ok) {
                                   EndWhenWorkersFinished(kResultOk);  // C11
                               }
                               then();
                           }});
        return;
    } else {
        m_shown.nextEnabled = false;
    }
    then();
}

void WalkModel::EndWhenWorkersFinished(int result)
{
    if (m_end != End::Running) {
        return;
    }
    if (WorkersToWaitFor() == 0) {  // C14
        m_end = End::Ended;
        m_endResult = result;
        return;
    }
    // C1
    m_end = End::Waiting;
    m_endResult = result;
    // C15
    if (Run* transfer = RunningTransfer()) {
        transfer->mustStop = !transfer->reachedUnitFiles;
    }
    m_shown.nextEnabled = false;
    m_shown.agreeEnabled = false;
    m_shown.exitEnabled = false;
}

void WalkModel::StartWorker(WorkerKind kind, const UnitCondition& unit, uint64_t unitEvents)
{
    if (m_end != End::Running) {
        return;
    }
    m_starts.push_back({kind, unit, unitEvents});
}

void WalkModel::StartCompletionCheck(const UnitCondition& unit, uint64_t unitEvents)
{
    // C5
    if (m_completionToken != 0) {
        m_completionAgain = true;
        return;
    }
    if (m_shown.step != 11) {
        return;
    }
    StartWorker(WorkerKind::Completion, unit, unitEvents);
    m_completionToken = m_nextToken + m_starts.size();
}

void WalkModel::ExpectWindowPost(const ModelPost& post)
{
    m_windowPosts.push_back(post);
}

// --- Owner events ----------------------------------------------------------------------------

void WalkModel::Open(const UnitCondition& unit, uint64_t unitEvents)
{
    m_shown.step = 0;
    ShowStepPage(unit, unitEvents);
    if (m_signatureChecked) {
        StartWorker(WorkerKind::Signature, unit, unitEvents);
    }
}

void WalkModel::Next(const UnitCondition& unit, uint64_t unitEvents)
{
    if (m_end != End::Running || !m_shown.nextEnabled) {
        return;
    }
    switch (m_shown.step) {
    case 0:
    case 1:
        m_shown.step += 1;
        ShowStepPage(unit, unitEvents);
        break;
    case 2:
        m_shown.pictureVisible = false;
        m_shown.step = 3;
        StartWorker(WorkerKind::Connection, unit, unitEvents);
        break;
    case 4:
        m_shown.step = 5;
        StartWorker(WorkerKind::Firmware, unit, unitEvents);
        break;
    case 8:
        m_shown.step = 9;
        StartWorker(WorkerKind::Data, unit, unitEvents);
        break;
    case 6:
    case 10:
        // The eject is accepted for the unit on its drive with no window open on the drive.
        if (m_drive == kUnitDrive && unit.plugged && !unit.openWindow) {
            ExpectWindowPost(Request(ModelPost::Removal));
            m_shown.step += 1;
            ShowStepPage(unit, unitEvents);
        }
        break;
    default:
        break;
    }
}

void WalkModel::Agree()
{
    if (m_end != End::Running || !m_shown.agreeVisible || !m_shown.agreeEnabled) {
        return;
    }
    m_shown.agreeChecked = true;
    m_shown.nextEnabled = true;
}

void WalkModel::Exit()
{
    if (m_end != End::Running || !m_shown.exitEnabled) {
        return;
    }
    m_boxes.push_back({kExitQuestion, [this](bool ok) {
                           if (ok) {
                               EndWhenWorkersFinished(kResultCancel);
                           }
                       }});
}

void WalkModel::DeviceChange(bool arrival, const UnitCondition& unit, uint64_t unitEvents)
{
    (void)unitEvents;
    if (m_end != End::Running) {
        return;  // C1
    }
    if (!arrival) {
        m_removalSincePage = true;
    }
    switch (m_shown.step) {
    case 2:
    case 4:
    case 8:
        PresenceCheck(unit, [] {});
        break;
    case 7:
        if (!arrival) {
            PresenceCheck(unit, [] {});
        } else if (!m_readyForDataPosted) {  // C4
            m_readyForDataPosted = true;
            ExpectWindowPost(P(22));
        }
        break;
    case 11:
        if (!arrival) {
            PresenceCheck(unit, [] {});
        } else {
            ExpectWindowPost(P(6));
        }
        break;
    default:
        break;
    }
}

// --- Notifications and the workers' requests, as the window handles them --------------------

void WalkModel::Progress(unsigned code, int32_t value, const UnitCondition& unit, uint64_t unitEvents)
{
    const bool refusal = code == 10 && value == kSignatureRefused;
    if (m_refusalShown && !refusal) {
        return;  // C13
    }
    m_shown.pictureVisible = false;
    const auto errorPage = [&] {
        std::wstring text = Text(kPackageError);
        ReplaceAll(text, L"%d", std::to_wstring(value));
        m_shown.upperVisible = false;
        m_shown.messageText = text;
        m_shown.messageVisible = true;
        m_shown.nextEnabled = false;
        m_shown.agreeEnabled = false;
        m_removalSincePage = false;
    };
    const auto drivePage = [&](unsigned id) {
        std::wstring text = Text(id);
        ReplaceAll(text, L"%DRIVE%", m_driveText);
        m_shown.upperVisible = false;
        m_shown.messageText = text;
        m_shown.messageVisible = true;
        m_shown.nextEnabled = false;
        m_removalSincePage = false;
    };
    switch (code) {
    case 0: ShowMessage(kChecking); break;
    case 4: ShowMessage(kConnectionChecked); break;
    case 5: ShowMessage(kFirmwareStarted); break;
    case 6: StartCompletionCheck(unit, unitEvents); break;
    case 7: ShowMessage(kCompleted); break;
    case 8: ShowMessage(kNotUpdated); break;
    case 9:
        ShowMessage(kNotConnected);
        m_shown.step = 2;
        PresenceCheck(unit, [] {});  // C3
        break;
    case 10:
    case 17:
    case 19:
        errorPage();
        m_refusalShown = refusal;  // C13
        break;
    case 11:
        ShowMessage(kNotConnected);
        m_shown.step = m_shown.step == 5 ? 4 : 8;  // C2
        PresenceCheck(unit, [] {});                // C3
        break;
    case 12:
        ShowMessage(kOtherModel);
        m_shown.step = 2;
        break;
    case 13:
        ShowMessage(kSameOrOlder);
        m_shown.nextEnabled = false;
        break;
    case 14:
        drivePage(kDriveInaccessible);
        m_shown.step = 12;
        break;
    case 15: drivePage(kNoFreeSpace); break;
    case 16: drivePage(kFileAccessFailed); break;
    case 20: ShowMessage(kCannotDeleteBefore); break;
    case 21: ShowMessage(kCannotDeleteAfter); break;
    case 22:
        m_readyForDataPosted = false;
        ShowMessage(kReadyForData);
        m_shown.step = 8;
        m_shown.nextEnabled = true;
        break;
    case 23: ShowMessage(kDataStarted); break;
    default: break;
    }
}

std::string WalkModel::Delivered(const ModelPost& post, const UnitCondition& unit, uint64_t unitEvents)
{
    if (m_queue.empty()) {
        return "the window handled " + post.Describe() + " that the model never saw posted";
    }
    const auto front = m_queue.front();
    m_queue.pop_front();
    if (!Same(front.first, post)) {
        return "the window handled " + post.Describe() + " where the model's queue holds " + front.first.Describe();
    }
    if (post.kind == ModelPost::WorkerFinished) {
        m_workers -= 1;
        const uintptr_t token = front.first.code;
        const auto kind = m_tokens.find(token);
        if (kind != m_tokens.end() && kind->second == WorkerKind::Signature) {
            m_signatureChecks -= 1;
        }
        if (kind != m_tokens.end() && (kind->second == WorkerKind::Firmware || kind->second == WorkerKind::Data)) {
            m_transfers -= 1;
        }
        if (token == m_completionToken) {
            m_completionToken = 0;
            if (m_completionAgain) {
                m_completionAgain = false;
                if (m_shown.step == 11 && m_end == End::Running) {
                    StartCompletionCheck(unit, unitEvents);
                }
            }
        }
        if (m_end == End::Waiting && WorkersToWaitFor() == 0) {  // C14
            m_end = End::Ended;
        }
        return std::string();
    }
    if (m_end != End::Running) {
        if (post.kind == ModelPost::EnableNext) {
            m_enableRequests.pop_front();
        }
        return std::string();  // C1
    }
    switch (post.kind) {
    case ModelPost::Progress:
        m_lastCode = post.code;
        m_lastNotifier = front.second;
        Progress(post.code, post.value, unit, unitEvents);
        break;
    case ModelPost::EnableNext:
        m_shown.nextEnabled = m_enableRequests.front() && !m_refusalShown;  // C13
        m_enableRequests.pop_front();
        break;
    case ModelPost::ShowStepPage: ShowStepPage(unit, unitEvents); break;
    case ModelPost::Removal: DeviceChange(false, unit, unitEvents); break;
    case ModelPost::Arrival: DeviceChange(true, unit, unitEvents); break;
    case ModelPost::WorkerFinished: break;
    }
    return std::string();
}

// --- Boxes -------------------------------------------------------------------------------------

std::string WalkModel::BoxShown(unsigned textId)
{
    if (m_boxes.empty()) {
        m_openBoxes.push_back([](bool) {});
        return "box " + std::to_string(textId) + " shown where the model predicts none";
    }
    PendingBox box = m_boxes.front();
    m_boxes.erase(m_boxes.begin());
    m_openBoxes.push_back(box.then);
    if (box.textId != textId) {
        return "box " + std::to_string(textId) + " shown where the model predicts box " + std::to_string(box.textId);
    }
    return std::string();
}

void WalkModel::BoxAnswered(bool ok)
{
    if (m_openBoxes.empty()) {
        return;
    }
    const auto then = m_openBoxes.back();
    m_openBoxes.pop_back();
    then(ok);
}

// --- Workers -----------------------------------------------------------------------------------

std::string WalkModel::WorkerStarted(WorkerKind kind)
{
    if (m_starts.empty()) {
        return std::string("worker ") + WorkerName(kind) + " started where the model predicts none";
    }
    const ExpectedStart start = m_starts.front();
    m_starts.pop_front();
    if (start.kind != kind) {
        return std::string("worker ") + WorkerName(kind) + " started where the model predicts " +
               WorkerName(start.kind);
    }
    Run run;
    run.kind = kind;
    run.token = ++m_nextToken;
    run.unitEvents = start.unitEvents;
    run.unit = start.unit;
    run.expected = Predict(kind, start.unit, run.why);
    m_tokens[run.token] = kind;
    m_workers += 1;
    if (kind == WorkerKind::Signature) {
        m_signatureChecks += 1;
    }
    if (kind == WorkerKind::Firmware || kind == WorkerKind::Data) {
        m_transfers += 1;
    }
    m_runs.push_back(run);
    return std::string();
}

// What each worker posts for the unit's condition at its start (the gates, the transfers and
// the completion check as the wizard's description gives them, with C2, C7-C10).
std::vector<ModelPost> WalkModel::Predict(WorkerKind kind, const UnitCondition& unit, std::string& why) const
{
    std::vector<ModelPost> posts;
    const auto done = [&](const char* reason) {
        why = reason;
        return posts;
    };
    const int packageVersion = m_package.versionHundredths;
    switch (kind) {
    case WorkerKind::Signature:
        if (!m_signatureRefused) {
            return done("the program's signature is accepted");
        }
        posts.push_back(P(10, kSignatureRefused));
        return done("the program's signature is refused (C9)");
    case WorkerKind::Connection: {
        posts.push_back(P(0));
        if (!unit.plugged || unit.otherProduct) {
            posts.push_back(P(unit.otherProduct ? 12 : 9));
            return done(unit.otherProduct ? "another product met by the scan" : "no unit on any drive");
        }
        posts.push_back(P(1));
        if (unit.sibling) {
            posts.push_back(P(12));
            return done("the unit reports the sibling's model");
        }
        for (int record : {0, 1}) {
            if (const int error = m_package.ErrorOf(record, false)) {
                posts.push_back(P(10, error));
                return done("the package's version cannot be read");
            }
        }
        posts.push_back(P(packageVersion > unit.version ? 4 : 13));
        return done(packageVersion > unit.version ? "the package is newer than the unit" : "the unit is not older");
    }
    case WorkerKind::Firmware:
    case WorkerKind::Data: {
        const bool firmware = kind == WorkerKind::Firmware;
        if (m_signatureRefused) {
            posts.push_back(P(10, kSignatureRefused));
            return done("the program's signature is refused (C9)");
        }
        posts.push_back(Request(ModelPost::EnableNext));
        posts.push_back(P(firmware ? 5 : 23));
        if (!unit.plugged || unit.otherProduct) {
            posts.push_back(P(11));
            return done("no unit found: none on any drive, or the other product met first at every drive (C2)");
        }
        if (unit.sibling) {
            posts.push_back(P(12));
            return done("the unit reports the sibling's model");
        }
        for (int record : {0, 1}) {
            if (const int error = m_package.ErrorOf(record, false)) {
                posts.push_back(P(10, error));
                return done("the package's version cannot be read");
            }
        }
        if (!(packageVersion > unit.version)) {
            posts.push_back(P(13));
            return done("the unit is not older");
        }
        if (unit.driveUnreadable) {
            posts.push_back(P(14));
            return done("the free space cannot be read");
        }
        if (const int error = m_package.ErrorOf(2, false)) {
            posts.push_back(P(10, error));
            return done("the file count cannot be read");
        }
        // The firmware is file 0; the data files are files 1 to count-1, where the damaged
        // package's count names one file more than it holds.
        const int files = (m_package.damage == PackageDamage::FileCountTooLarge ? 1 : 0) + (m_package.recordCount - 3) / 2;
        for (int k = firmware ? 0 : 1; k < (firmware ? 1 : files); ++k) {
            if (const int error = m_package.ErrorOf(2 * k + 3, false)) {
                posts.push_back(P(10, error));
                return done("a name record cannot be read");
            }
            if (const int error = m_package.ErrorOf(2 * k + 4, true)) {
                posts.push_back(P(17, error));
                return done("a file record cannot be extracted");
            }
        }
        // Staging leftovers go before the size test, the old file or folder after it.
        if (unit.writeProtected && (firmware ? unit.firmwareStagingOnUnit : unit.dataStagingOnUnit)) {
            posts.push_back(P(20, kWriteProtected));
            if (!firmware) {
                posts.push_back(P(16));
            }
            return done("a staging leftover cannot be removed");
        }
        if (unit.lowFreeSpace) {
            posts.push_back(P(15));
            return done("too little free space");
        }
        if (unit.writeProtected) {
            if (firmware ? unit.firmwareFileOnUnit : unit.dataFolderOnUnit) {
                posts.push_back(P(20, kWriteProtected));
                if (!firmware) {
                    posts.push_back(P(16));
                }
                return done("the old update files cannot be removed");
            }
            posts.push_back(P(16));
            return done("the volume refuses writes");
        }
        if (unit.openWindow) {
            posts.push_back(Request(ModelPost::EnableNext));
            posts.push_back(Request(ModelPost::ShowStepPage));
            return done("written; the eject is refused (C8)");
        }
        posts.push_back(Request(ModelPost::Removal));
        posts.push_back(Request(ModelPost::ShowStepPage));
        return done("written and ejected (C8)");
    }
    case WorkerKind::Completion: {
        if (!unit.plugged || unit.otherProduct) {
            return done("no unit found: nothing is posted");
        }
        if (unit.sibling) {
            posts.push_back(P(12));
            return done("the unit reports the sibling's model");
        }
        if (const int error = m_package.ErrorOf(0, false)) {
            posts.push_back(P(10, error));
            return done("the flags record cannot be read");
        }
        if (const int error = m_package.ErrorOf(1, false)) {
            posts.push_back(P(19, error));
            return done("the version record cannot be read");
        }
        if (unit.version < packageVersion) {
            posts.push_back(P(8));
            return done("the unit did not take the update");
        }
        if (unit.writeProtected && (unit.firmwareFileOnUnit || unit.dataFolderOnUnit || unit.firmwareStagingOnUnit ||
                                    unit.dataStagingOnUnit)) {
            posts.push_back(P(21, kWriteProtected));
            return done("the update files cannot be removed");
        }
        posts.push_back(P(7));
        return done("updated, files removed");
    }
    }
    return posts;
}

// The run a unit event fell into, predicted from the unit as each of its calls met it (C12):
// the scan's state decides the gate, the free-space query's the free space and the size test,
// the calls on the old files their removal, the copies, read-backs and renames the writing, and
// the eject's calls the eject. A call the run has not reached yet meets the unit as it is now.
std::vector<std::pair<std::vector<ModelPost>, std::string>> WalkModel::PredictFromSteps(const Run& run) const
{
    // The calls not reached yet meet the unit as the last call let through did (the run goes on
    // from there to its next call without stopping).
    const UnitCondition& latest = run.lastCallSaw ? *run.lastCallSaw : run.unit;
    std::vector<const Step*> scan, freeSpace, removal, write, eject;
    for (const Step& step : run.steps) {
        switch (step.phase) {
        case Phase::Scan: scan.push_back(&step); break;
        case Phase::FreeSpace: freeSpace.push_back(&step); break;
        case Phase::Removal: removal.push_back(&step); break;
        case Phase::Write: write.push_back(&step); break;
        case Phase::Eject: eject.push_back(&step); break;
        }
    }
    const auto any = [](const std::vector<const Step*>& steps, const std::function<bool(const Step&)>& test) {
        for (const Step* step : steps) {
            if (test(*step)) {
                return true;
            }
        }
        return false;
    };
    // The scan reads the drive list and each drive's USB devices at separate calls: a unit that
    // changes between two of them may be met in either state (a real race: two outcomes).
    std::vector<UnitCondition> states;
    for (const Step* step : scan) {
        bool known = false;
        for (const UnitCondition& state : states) {
            known = known || (state.plugged == step->unit.plugged && state.otherProduct == step->unit.otherProduct &&
                              state.sibling == step->unit.sibling && state.version == step->unit.version);
        }
        if (!known) {
            states.push_back(step->unit);
        }
    }
    if (states.empty()) {
        states.push_back(latest);
    } else if (states.size() > 1) {
        // The drive list read in one state and the USB devices in another may meet the unit in
        // neither: not found.
        UnitCondition neither = states.front();
        neither.plugged = false;
        neither.otherProduct = false;
        states.push_back(neither);
    }
    const int packageVersion = m_package.versionHundredths;
    std::vector<std::pair<std::vector<ModelPost>, std::string>> candidates;
    for (const UnitCondition& met : states) {
        std::vector<ModelPost> posts;
        const auto done = [&](const std::string& why) { candidates.push_back({posts, why}); };
        const auto gateFails = [&]() {
            if (!met.plugged || met.otherProduct) {
                return true;
            }
            return false;
        };
        switch (run.kind) {
        case WorkerKind::Signature:
        case WorkerKind::Connection: {
            std::string why;
            posts = Predict(run.kind, met, why);
            done(why + ", as the scan met the unit");
            break;
        }
        case WorkerKind::Completion: {
            if (gateFails()) {
                done("no unit found by the scan: nothing is posted");
                break;
            }
            if (met.sibling) {
                posts.push_back(P(12));
                done("the scan met the sibling's model");
                break;
            }
            if (const int error = m_package.ErrorOf(0, false)) {
                posts.push_back(P(10, error));
                done("the flags record cannot be read");
                break;
            }
            if (const int error = m_package.ErrorOf(1, false)) {
                posts.push_back(P(19, error));
                done("the version record cannot be read");
                break;
            }
            if (met.version < packageVersion) {
                posts.push_back(P(8));
                done("the scan met the unit on its old version");
                break;
            }
            const bool fails = removal.empty()
                                   ? (!latest.plugged ||
                                      (latest.writeProtected && (latest.firmwareFileOnUnit || latest.dataFolderOnUnit ||
                                                                 latest.firmwareStagingOnUnit || latest.dataStagingOnUnit)))
                                   : any(removal, [](const Step& step) {
                                         return !step.unit.plugged ||
                                                ((step.op == "shell-delete" || step.op == "rename") &&
                                                 step.unit.writeProtected);
                                     });
            // A pull on a volume that caches writes may bring back files the cleanup removed
            // before it: its last look finds them (an allowance, as for the transfers).
            bool takenBack = false;
            for (const Step* step : removal) {
                takenBack = takenBack || step->unit.cutBacks != removal.front()->unit.cutBacks;
            }
            if (takenBack && !fails) {
                posts.push_back(PAny(21));
                done("a pull brought back files the cleanup had removed (allowance)");
                posts.pop_back();
            }
            // The value of 21: the answer of the first removal that failed, known where a plugged
            // unit refused it as write-protected.
            ModelPost failure = latest.plugged ? P(21, kWriteProtected) : PAny(21);
            for (const Step* step : removal) {
                if (!step->unit.plugged ||
                    ((step->op == "shell-delete" || step->op == "rename") && step->unit.writeProtected)) {
                    failure = step->unit.plugged ? P(21, kWriteProtected) : PAny(21);
                    break;
                }
            }
            posts.push_back(fails ? failure : P(7));
            done(fails ? "a removal met the unit gone or write-protected" : "updated, files removed");
            break;
        }
        case WorkerKind::Firmware:
        case WorkerKind::Data: {
            const bool firmware = run.kind == WorkerKind::Firmware;
            if (m_signatureRefused) {
                posts.push_back(P(10, kSignatureRefused));
                done("the program's signature is refused (C9)");
                break;
            }
            posts.push_back(Request(ModelPost::EnableNext));
            posts.push_back(P(firmware ? 5 : 23));
            if (gateFails()) {
                posts.push_back(P(11));
                done("no unit found by the scan (C2)");
                break;
            }
            if (met.sibling) {
                posts.push_back(P(12));
                done("the scan met the sibling's model");
                break;
            }
            bool recordError = false;
            for (int record : {0, 1}) {
                if (const int error = m_package.ErrorOf(record, false)) {
                    posts.push_back(P(10, error));
                    recordError = true;
                    break;
                }
            }
            if (recordError) {
                done("the package's version cannot be read");
                break;
            }
            if (!(packageVersion > met.version)) {
                posts.push_back(P(13));
                done("the scan met the unit on the package's version or a newer one");
                break;
            }
            const UnitCondition& space = freeSpace.empty() ? latest : freeSpace.back()->unit;
            if (!space.plugged || space.driveUnreadable) {
                posts.push_back(P(14));
                done("the free-space query met the unit gone or unreadable");
                break;
            }
            std::string why;
            // The gate has passed on the scan's state; the size test reads the free space's.
            UnitCondition sized = space;
            sized.otherProduct = false;
            sized.sibling = false;
            sized.version = met.version;
            std::vector<ModelPost> rest = Predict(run.kind, sized, why);
            // The records, as for an undisturbed run on the free space's state.
            bool ended = false;
            for (size_t k = posts.size(); k < rest.size(); ++k) {
                const ModelPost& post = rest[k];
                if (post.kind == ModelPost::Progress &&
                    ((post.code == 10 && !m_signatureRefused) || post.code == 17)) {
                    posts.push_back(post);
                    ended = true;
                    break;
                }
            }
            if (ended) {
                done(why);
                break;
            }
            // The removals: first the staging leftovers (before the size test), then the old
            // file or folder, from the first call on its name on.
            // A pull on a volume that caches writes may take back part of what the run wrote or
            // removed since its first call on the unit's files: a later call of the run then meets
            // a file or folder that is gone, torn or back. The run may end in a file-access
            // failure there, or go on where the pull took back nothing it reads. (An allowance:
            // the model does not follow each name through the pull.)
            bool takenBack = false;
            for (const std::vector<const Step*>* phase : {&removal, &write, &eject}) {
                for (const Step* step : *phase) {
                    const Step* first = !removal.empty() ? removal.front() : !write.empty() ? write.front() : nullptr;
                    takenBack = takenBack || (first != nullptr && step->unit.cutBacks != first->unit.cutBacks);
                }
            }
            if (takenBack) {
                const std::vector<ModelPost> saved = posts;
                posts.push_back(PAny(20));
                if (!firmware) {
                    posts.push_back(P(16));  // as for any failed removal: the data's is a failed transfer too
                }
                done("a pull took back part of what the run wrote or removed, and a removal failed (allowance)");
                posts = saved;
                posts.push_back(P(16));
                done("a pull took back part of what the run wrote, and a copy, read-back or rename failed (allowance)");
                posts = saved;
            }
            const std::wstring oldName = firmware ? L"QVR482TN.XFW" : L"482TN_UP";
            std::vector<const Step*> leftovers;
            std::vector<const Step*> old;
            for (const Step* step : removal) {
                (old.empty() && step->name != oldName ? leftovers : old).push_back(step);
            }
            const auto removalStepFails = [](const Step& step) {
                return !step.unit.plugged ||
                       ((step.op == "shell-delete" || step.op == "rename") && step.unit.writeProtected);
            };
            // The value of 20: the answer of the first removal or rename that failed, known where
            // a plugged unit refused it as write-protected (a call not reached yet meets the unit
            // as the last one did).
            const auto removalRefused = [&](const std::vector<const Step*>& steps) {
                for (const Step* step : steps) {
                    if (removalStepFails(*step)) {
                        return step->unit.plugged ? P(20, kWriteProtected) : PAny(20);
                    }
                }
                return latest.plugged ? P(20, kWriteProtected) : PAny(20);
            };
            const bool leftoversFail =
                leftovers.empty() ? (latest.writeProtected &&
                                     (firmware ? latest.firmwareStagingOnUnit : latest.dataStagingOnUnit))
                                  : any(leftovers, removalStepFails);
            if (leftoversFail) {
                posts.push_back(removalRefused(leftovers));
                if (!firmware) {
                    posts.push_back(P(16));
                }
                done("the removal of a staging leftover met the unit gone or write-protected");
                break;
            }
            // The size test reads the last free-space query: asked again once a leftover went.
            if (sized.lowFreeSpace) {
                posts.push_back(P(15));
                done("too little free space");
                break;
            }
            // The old files: the data first looks for its folder; a drive that has gone reads
            // as none, and the run goes on to create its staging folder.
            std::vector<const Step*> removing = old;
            if (!firmware && !removing.empty()) {
                const UnitCondition& seen = removing.front()->unit;
                removing.erase(removing.begin());
                if (!(seen.plugged && seen.dataFolderOnUnit)) {
                    removing.clear();  // not there: nothing to remove
                }
            }
            const bool removalFails =
                old.empty() ? (latest.writeProtected &&
                               (firmware ? latest.firmwareFileOnUnit : latest.dataFolderOnUnit))
                            : any(removing, removalStepFails);
            if (removalFails) {
                posts.push_back(removalRefused(removing));
                if (!firmware) {
                    posts.push_back(P(16));
                }
                done("the removal of the old files met the unit gone or write-protected");
                break;
            }
            // A copy is flushed to the device before its read-back: a flush that fails (it opens the
            // copy for writing) fails the copy. The flush of the new name after the rename does
            // not: the copy is whole and named, and the eject follows whatever it met.
            std::vector<const Step*> writing;
            for (const Step* step : write) {
                writing.push_back(step);
                if (step->op == "rename") {
                    break;
                }
            }
            const bool writeFails =
                write.empty() ? latest.writeProtected || !latest.plugged
                              : any(writing, [](const Step& step) {
                                    const UnitCondition& unit = step.unit;
                                    if (step.op == "copy") {
                                        return step.cut || !unit.plugged || unit.writeProtected;
                                    }
                                    if (step.op == "make-folder" || step.op == "rename" || step.op == "flush") {
                                        return !unit.plugged || unit.writeProtected;
                                    }
                                    if (step.op == "verify") {
                                        return !unit.plugged || unit.driveUnreadable;
                                    }
                                    return false;
                                });
            if (writeFails) {
                // Also a damaged copy that could be neither removed nor emptied is a file-access
                // failure: it lies under a staging name the unit never installs from.
                posts.push_back(P(16));
                done("a copy, read-back, rename or the folder's creation met the unit gone, cut off, write-protected or "
                     "unreadable");
                break;
            }
            const bool refused = eject.empty() ? (latest.openWindow || !latest.plugged)
                                               : any(eject, [](const Step& step) {
                                                     return !step.unit.plugged ||
                                                            (step.op == "eject" && step.unit.openWindow);
                                                 });
            if (refused) {
                posts.push_back(Request(ModelPost::EnableNext));
                posts.push_back(Request(ModelPost::ShowStepPage));
                done("written; the eject met the unit gone or a window open on it (C8)");
                break;
            }
            posts.push_back(Request(ModelPost::Removal));
            posts.push_back(Request(ModelPost::ShowStepPage));
            done("written and ejected (C8)");
            break;
        }
        }
    }
    return candidates;
}

void WalkModel::WorkerStep(const std::string& op, bool onUnitFiles, const UnitCondition& unit, bool cut,
                           const std::wstring& name)
{
    Run* run = nullptr;
    for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it) {
        if (!it->finished && it->kind != WorkerKind::Signature) {
            run = &*it;
            break;
        }
    }
    if (run == nullptr) {
        return;
    }
    run->lastCallSaw = unit;
    const bool transfer = run->kind == WorkerKind::Firmware || run->kind == WorkerKind::Data;
    bool pastScan = false;
    bool writing = false;
    for (const Step& step : run->steps) {
        pastScan = pastScan || step.phase != Phase::Scan;
        writing = writing || step.phase == Phase::Write;
    }
    Phase phase;
    if (op == "drives" || op == "usb-list") {
        phase = transfer && pastScan ? Phase::Eject : Phase::Scan;
    } else if (op == "eject") {
        phase = Phase::Eject;
    } else if (op == "free-space") {
        phase = Phase::FreeSpace;
    } else if (!onUnitFiles) {
        return;  // the temporary files on the PC
    } else if (op == "attributes" || op == "shell-delete" || op == "rename") {
        // Before the first write of the update a rename is the old data folder's, moved out of
        // the unit's way for its removal.
        phase = writing ? Phase::Write : Phase::Removal;
    } else {
        phase = Phase::Write;
    }
    Step step;
    step.phase = phase;
    step.op = op;
    step.unit = unit;
    step.cut = cut;
    step.name = name;
    run->steps.push_back(step);
}

// The steps and drive fields a worker sets before it posts.
void WalkModel::ApplyWorkerPost(Run& run, const ModelPost& post)
{
    const bool transfer = run.kind == WorkerKind::Firmware || run.kind == WorkerKind::Data;
    if (transfer && run.enableNextSeen && post.kind != ModelPost::Progress) {
        // The refused or accepted eject: the gate has set the drive fields long before.
        m_drive = kUnitDrive;
        m_driveText = std::wstring(1, kUnitDrive);
    }
    if (post.kind == ModelPost::EnableNext) {
        // The gate's first request disables Next; a later one is the refused eject's (C8).
        const bool enable = run.enableNextSeen;
        if (enable) {
            m_shown.step = run.kind == WorkerKind::Firmware ? 6 : 10;
        }
        run.enableNextSeen = true;
        m_enableRequests.push_back(enable);
        return;
    }
    if (post.kind == ModelPost::ShowStepPage) {
        const int refused = run.kind == WorkerKind::Firmware ? 6 : 10;
        if (m_shown.step != refused) {
            m_shown.step = refused + 1;
        }
        return;
    }
    if (post.kind != ModelPost::Progress) {
        return;
    }
    if (run.kind == WorkerKind::Connection && post.code == 4) {
        m_shown.step = 4;
    }
    // The gates set the drive once the model test passed: any post after it.
    const bool beforeDrive = post.code == 0 || post.code == 1 || post.code == 5 || post.code == 23 ||
                             post.code == 9 || post.code == 11 || post.code == 12;
    if (transfer && run.enableNextSeen && !beforeDrive) {
        m_drive = kUnitDrive;
        m_driveText = std::wstring(1, kUnitDrive);
    }
    if (run.kind == WorkerKind::Completion && !beforeDrive) {
        m_drive = kUnitDrive;
    }
}

std::string WalkModel::DescribeSteps(const Run& run)
{
    std::string text = "unit at its start: " + run.unit.Describe() + "; steps:";
    for (const Step& step : run.steps) {
        text += " " + step.op + (step.cut ? "(cut)" : "") + "[" + step.unit.Describe() + "]";
    }
    return text;
}

WalkModel::Run* WalkModel::RunningTransfer()
{
    for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it) {
        if (!it->finished && (it->kind == WorkerKind::Firmware || it->kind == WorkerKind::Data)) {
            return &*it;
        }
    }
    return nullptr;
}

std::string WalkModel::TransferReachedUnitFiles()
{
    Run* run = RunningTransfer();
    if (run == nullptr) {
        return std::string();
    }
    run->reachedUnitFiles = true;
    if (run->mustStop) {
        return std::string("worker ") + WorkerName(run->kind) +
               " went on to the unit's files after the end was confirmed before it had reached them (C15)";
    }
    return std::string();
}

std::string WalkModel::TransferWrote()
{
    Run* run = RunningTransfer();
    if (run == nullptr) {
        return std::string();
    }
    run->wrote = true;
    if (run->mustStop) {
        return std::string("worker ") + WorkerName(run->kind) +
               " wrote to the unit after the end was confirmed before it had reached the unit's files (C15)";
    }
    return std::string();
}

std::string WalkModel::Posted(bool fromWindowThread, bool fromSignatureCheck, const ModelPost& post,
                              uint64_t unitEvents)
{
    if (fromWindowThread) {
        m_queue.push_back({post, std::nullopt});
        if (m_windowPosts.empty()) {
            return "the window posted " + post.Describe() + " where the model predicts nothing";
        }
        const ModelPost predicted = m_windowPosts.front();
        m_windowPosts.pop_front();
        if (!Same(predicted, post)) {
            return "the window posted " + post.Describe() + " where the model predicts " + predicted.Describe();
        }
        return std::string();
    }
    // The running worker: the last one started that has not ended; the signature check runs
    // beside the others, and the walk tells its posts apart.
    Run* run = nullptr;
    for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it) {
        if (!it->finished && (it->kind == WorkerKind::Signature) == fromSignatureCheck) {
            run = &*it;
            break;
        }
    }
    if (run == nullptr) {
        m_queue.push_back({post, std::nullopt});
        return post.Describe() + " posted by a worker the model does not know to run";
    }
    ModelPost seen = post;
    if (seen.kind == ModelPost::WorkerFinished) {
        seen.code = static_cast<unsigned>(run->token);
    }
    m_queue.push_back({seen, run->kind});
    // The signature check's verdict does not depend on the unit.
    run->stable = run->stable && (run->kind == WorkerKind::Signature || unitEvents == run->unitEvents);
    if (post.kind == ModelPost::WorkerFinished) {
        run->finished = true;
        // C15: only a transfer the end stopped before the unit's files ends early.
        if (run->stable && run->at != run->expected.size() && !run->mustStop) {
            return std::string("worker ") + WorkerName(run->kind) + " ended where the model predicts " +
                   run->expected[run->at].Describe() + " (" + run->why + "; unit at its start: " +
                   run->unit.Describe() + ")";
        }
        if (!run->stable && !run->mustStop) {
            const auto candidates = PredictFromSteps(*run);
            // The run ended where a candidate that its posts followed ends: the same posts, no
            // more and no fewer. Where only an allowance's candidate is that one, the allowance
            // is counted.
            bool whole = false;
            const std::string* allowance = nullptr;
            for (const auto& candidate : candidates) {
                bool same = candidate.first.size() == run->seen.size();
                for (size_t k = 0; same && k < run->seen.size(); ++k) {
                    same = Same(candidate.first[k], run->seen[k]);
                }
                if (same && candidate.second.find("(allowance)") != std::string::npos) {
                    allowance = allowance != nullptr ? allowance : &candidate.second;
                } else {
                    whole = whole || same;
                }
            }
            if (!whole && allowance != nullptr) {
                whole = true;
                m_allowancesUsed[*allowance] += 1;
            }
            if (!whole && !candidates.empty()) {
                const auto& first = candidates.front();
                return std::string("worker ") + WorkerName(run->kind) + " ended where its steps predict " +
                       (run->seen.size() < first.first.size() ? first.first[run->seen.size()].Describe()
                                                             : std::string("nothing more")) +
                       " (" + first.second + "; " + DescribeSteps(*run) + ")";
            }
        }
        if (run->wrote && !run->lastTerminal) {
            return std::string("worker ") + WorkerName(run->kind) +
                   " wrote to the unit and ended without its closing page request or failure (C15)";
        }
        return std::string();
    }
    // A transfer that removed a staging leftover may end at the size test or at the free space
    // asked again after it.
    run->lastTerminal = post.kind == ModelPost::ShowStepPage ||
                        (post.kind == ModelPost::Progress &&
                         (post.code == 16 || post.code == 20 || post.code == 15 || post.code == 14));
    std::string difference;
    run->seen.push_back(post);
    if (run->stable) {
        if (run->at >= run->expected.size() || !Same(run->expected[run->at], post)) {
            difference = std::string("worker ") + WorkerName(run->kind) + " posted " + post.Describe() +
                         " where the model predicts " +
                         (run->at < run->expected.size() ? run->expected[run->at].Describe() : std::string("nothing more")) +
                         " (" + run->why + "; unit at its start: " + run->unit.Describe() + ")";
        }
        run->at += 1;
    } else {
        // C12: predicted from the unit as each of the run's calls met it.
        const auto candidates = PredictFromSteps(*run);
        bool allowed = false;
        for (const auto& candidate : candidates) {
            bool prefix = candidate.first.size() >= run->seen.size();
            for (size_t k = 0; prefix && k < run->seen.size(); ++k) {
                prefix = Same(candidate.first[k], run->seen[k]);
            }
            allowed = allowed || prefix;
        }
        if (!allowed) {
            const auto& first = candidates.front();
            const size_t at = run->seen.size() - 1;
            difference = std::string("worker ") + WorkerName(run->kind) + " posted " + post.Describe() +
                         " where its steps predict " +
                         (at < first.first.size() ? first.first[at].Describe() : std::string("nothing more")) + " (" +
                         first.second + (candidates.size() > 1 ? ", or another of " + std::to_string(candidates.size()) + " outcomes" : "") +
                         "; " + DescribeSteps(*run) + ")";
        }
    }
    ApplyWorkerPost(*run, post);
    return difference;
}

std::string WalkModel::EventOver()
{
    std::string difference;
    if (!m_starts.empty()) {
        difference += std::string("the model predicts worker ") + WorkerName(m_starts.front().kind) +
                      " to start, and none did; ";
        m_starts.clear();
    }
    if (!m_windowPosts.empty()) {
        difference += "the model predicts the window to post " + m_windowPosts.front().Describe() + ", and it did not; ";
        m_windowPosts.clear();
    }
    if (!m_boxes.empty()) {
        difference += "the model predicts box " + std::to_string(m_boxes.front().textId) + ", and none was shown; ";
        m_boxes.clear();
    }
    return difference;
}

std::pair<int, unsigned> WalkModel::ResultFor(const UnitCondition& start, const PackageCondition& package,
                                              bool signatureRefused)
{
    for (int record : {0, 1}) {
        if (package.ErrorOf(record, false) != 0) {
            return {0, kPackageError};
        }
    }
    if (signatureRefused) {
        return {0, kPackageError};
    }
    if (start.sibling) {
        return {2, kOtherModel};
    }
    if (!(package.versionHundredths > start.version)) {
        return {3, kSameOrOlder};
    }
    if (start.driveUnreadable) {
        return {12, kDriveInaccessible};
    }
    if (package.damage == PackageDamage::TemporaryCannotBeMade || package.damage == PackageDamage::TemporaryWritesFail) {
        return {5, kPackageError};
    }
    if (start.lowFreeSpace) {
        return {5, kNoFreeSpace};
    }
    if (start.writeProtected) {
        return {5, kFileAccessFailed};
    }
    if (package.damage == PackageDamage::FileCountTooLarge) {
        return {9, kPackageError};
    }
    return {11, kCompleted};
}
