#include "walk/WalkModel.h"

#include <sstream>

#include "res/MessageCatalogue.h"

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
//  C7  A copy onto the unit is read back, and the names the package gives are checked; a
//      read-back or a name that fails gives 16, and a damaged copy is removed or emptied.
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
//      falls into their run; a run the owner disturbed may post anything its worker can post,
//      and its page is still predicted exactly from what it posted.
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
    const wchar_t* text = CatalogueMessage(id);
    return text == nullptr ? std::wstring() : std::wstring(text);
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
           firmwareFileOnUnit == o.firmwareFileOnUnit && dataFolderOnUnit == o.dataFolderOnUnit;
}

std::string UnitCondition::Describe() const
{
    std::ostringstream out;
    out << (plugged ? "plugged" : "unplugged") << " version=" << version << (sibling ? " sibling" : "")
        << (otherProduct ? " other-product" : "") << (openWindow ? " window-open" : "")
        << (lowFreeSpace ? " full" : "") << (writeProtected ? " write-protected" : "")
        << (driveUnreadable ? " unreadable" : "") << (firmwareFileOnUnit ? " firmware-file" : "")
        << (dataFolderOnUnit ? " data-folder" : "");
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
        if (unit.lowFreeSpace) {
            posts.push_back(P(15));
            return done("too little free space");
        }
        if (unit.writeProtected) {
            if (firmware ? unit.firmwareFileOnUnit : unit.dataFolderOnUnit) {
                posts.push_back(PAny(20));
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
        if (unit.writeProtected && (unit.firmwareFileOnUnit || unit.dataFolderOnUnit)) {
            posts.push_back(PAny(21));
            return done("the update files cannot be removed");
        }
        posts.push_back(P(7));
        return done("updated, files removed");
    }
    }
    return posts;
}

// Everything a worker may post at all, for a run the owner disturbed (C12).
bool WalkModel::MayPost(WorkerKind kind, const ModelPost& post) const
{
    if (post.kind == ModelPost::WorkerFinished || post.kind == ModelPost::Arrival) {
        return post.kind == ModelPost::WorkerFinished;
    }
    const bool transfer = kind == WorkerKind::Firmware || kind == WorkerKind::Data;
    if (post.kind != ModelPost::Progress) {
        return transfer;
    }
    const auto in = [&](std::initializer_list<unsigned> codes) {
        for (unsigned code : codes) {
            if (code == post.code) {
                return true;
            }
        }
        return false;
    };
    switch (kind) {
    case WorkerKind::Signature: return post.code == 10 && post.value == kSignatureRefused;
    case WorkerKind::Connection: return in({0, 1, 4, 9, 10, 12, 13});
    case WorkerKind::Firmware: return in({5, 10, 11, 12, 13, 14, 15, 16, 17, 20});
    case WorkerKind::Data: return in({23, 10, 11, 12, 13, 14, 15, 16, 17, 20});
    case WorkerKind::Completion: return in({7, 8, 10, 12, 16, 19, 21});
    }
    return false;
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
        if (run->wrote && !run->lastTerminal) {
            return std::string("worker ") + WorkerName(run->kind) +
                   " wrote to the unit and ended without its closing page request or failure (C15)";
        }
        return std::string();
    }
    run->lastTerminal = post.kind == ModelPost::ShowStepPage ||
                        (post.kind == ModelPost::Progress && (post.code == 16 || post.code == 20));
    std::string difference;
    if (run->stable) {
        if (run->at >= run->expected.size() || !Same(run->expected[run->at], post)) {
            difference = std::string("worker ") + WorkerName(run->kind) + " posted " + post.Describe() +
                         " where the model predicts " +
                         (run->at < run->expected.size() ? run->expected[run->at].Describe() : std::string("nothing more")) +
                         " (" + run->why + "; unit at its start: " + run->unit.Describe() + ")";
        }
        run->at += 1;
    } else if (!MayPost(run->kind, post)) {
        difference = std::string("worker ") + WorkerName(run->kind) + " posted " + post.Describe() +
                     ", which it never posts";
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
