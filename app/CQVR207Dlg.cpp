#include "app/CQVR207Dlg.h"

#include <new>
#include <system_error>
#include <utility>

#include "app/CAboutDlg.h"
#include "device/DeviceEject.h"
#include "device/DriveScan.h"
#include "package/PackageFormat.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "platform/Notifications.h"
#include "platform/Text.h"
#include "procedures/Cleanup.h"
#include "res/resource.h"

namespace {
// Catalogue messages of the pages.
constexpr unsigned kTextAboutItem = 101;
constexpr unsigned kTextIntroduction = 102;
constexpr unsigned kTextExitQuestion = 104;
constexpr unsigned kTextCaption = 105;
constexpr unsigned kTextPackageError = 112;
constexpr unsigned kTextConnect = 114;
constexpr unsigned kTextChecking = 115;
constexpr unsigned kTextNotConnected = 116;
constexpr unsigned kTextConnectionChecked = 118;
constexpr unsigned kTextFirmwareStarted = 119;
constexpr unsigned kTextCloseDriveWindow = 120;
constexpr unsigned kTextReplugFirmware = 121;
constexpr unsigned kTextCompleted = 122;
constexpr unsigned kTextNotUpdated = 123;
constexpr unsigned kTextDriveInaccessible = 124;
constexpr unsigned kTextNoFreeSpace = 125;
constexpr unsigned kTextFileAccessFailed = 126;
constexpr unsigned kTextTerms = 127;
constexpr unsigned kTextOtherModel = 128;
constexpr unsigned kTextOtherProductAttached = 129;
constexpr unsigned kTextCannotDeleteBefore = 130;
constexpr unsigned kTextSameOrOlder = 132;
constexpr unsigned kTextChangeJisData = 133;
constexpr unsigned kTextChangeFirmware = 134;
constexpr unsigned kTextCannotDeleteAfter = 148;
constexpr unsigned kTextReadyForData = 149;
constexpr unsigned kTextReplugData = 150;
constexpr unsigned kTextDataStarted = 151;
constexpr unsigned kTextSessionEndBlocked = 152;


const MessageMapEntry<CQVR207Dlg> kMessageMap[] = {
    QVR_ON_MESSAGE(kMsgSysCommand, CQVR207Dlg, OnSysCommand),
    QVR_ON_MESSAGE(kMsgPaint, CQVR207Dlg, OnPaint),
    QVR_ON_MESSAGE(kMsgQueryDragIcon, CQVR207Dlg, OnQueryDragIcon),
    QVR_ON_COMMAND(kIdOk, CQVR207Dlg, OnNext),
    QVR_ON_MESSAGE(WM_UPDATE_PROGRESS, CQVR207Dlg, OnUpdateProgress),
    QVR_ON_MESSAGE(kMsgDeviceChange, CQVR207Dlg, OnDeviceChange),
    QVR_ON_COMMAND(kIdCancel, CQVR207Dlg, OnExit),
    QVR_ON_COMMAND(IDC_RADIO_AGREE, CQVR207Dlg, OnAgree),
    QVR_ON_MESSAGE(WM_ENABLE_NEXT, CQVR207Dlg, OnEnableNextPosted),
    QVR_ON_MESSAGE(WM_SHOW_STEP_PAGE, CQVR207Dlg, OnShowStepPagePosted),
    QVR_ON_MESSAGE(WM_WORKER_FINISHED, CQVR207Dlg, OnWorkerFinished),
    QVR_ON_MESSAGE(kMsgActivate, CQVR207Dlg, OnActivate),
    QVR_ON_MESSAGE(WM_CHECK_FOCUS, CQVR207Dlg, OnCheckFocus),
    QVR_ON_MESSAGE(kMsgNextDialogControl, CQVR207Dlg, OnNextDialogControl),
    QVR_ON_MESSAGE(kMsgQueryEndSession, CQVR207Dlg, OnQueryEndSession),
    QVR_ON_MESSAGE(kMsgEndSession, CQVR207Dlg, OnEndSession),
};

// While the dialog waits for its workers to end it shows nothing new and starts nothing:
// only painting, the window's system commands and the workers' ends get through.
bool IsSilencedWhileEnding(unsigned message)
{
    return message == kMsgCommand || message == WM_UPDATE_PROGRESS || message == kMsgDeviceChange ||
           message == WM_ENABLE_NEXT || message == WM_SHOW_STEP_PAGE;
}

const wchar_t* WorkerName(WorkerProc proc)
{
    if (proc == ConnectionCheckProc) {
        return L"connection";
    }
    if (proc == FirmwareTransferProc) {
        return L"firmware";
    }
    if (proc == DataTransferProc) {
        return L"data";
    }
    if (proc == CompletionCheckProc) {
        return L"completion";
    }
    if (proc == SignatureCheckProc) {
        return L"signature";
    }
    return L"other";
}
}  // namespace

// Logs the page noted during one composition or one notification when it is over.
class CQVR207Dlg::PageLogScope {
public:
    explicit PageLogScope(CQVR207Dlg& dialog) : m_dialog(dialog) {}
    ~PageLogScope() { m_dialog.LogNotedPage(); }
    PageLogScope(const PageLogScope&) = delete;
    PageLogScope& operator=(const PageLogScope&) = delete;

private:
    CQVR207Dlg& m_dialog;
};

void CQVR207Dlg::LogNotedPage()
{
    if (m_pageMessage != 0) {
        m_services.log.Write(LogLine(L"page").Number(L"step", Step()).Number(L"message", m_pageMessage));
        m_pageMessage = 0;
    }
}

CQVR207Dlg::CQVR207Dlg(IDialogHost& host, AppServices& services)
    : CDialog(IDD_QVR207_DIALOG), m_hIcon(host.LoadIconById(IDR_MAINFRAME)), m_services(services)
{
}

CQVR207Dlg::~CQVR207Dlg()
{
    JoinAllWorkers();
}

void CQVR207Dlg::DoDataExchange()
{
    m_editUpper.Attach(Window(), IDC_EDIT_UPPER, this);
    m_btnNext.Attach(Window(), kIdOk, this);
    m_picture.Attach(Window(), IDC_PICTURE);
    m_radioAgree.Attach(Window(), IDC_RADIO_AGREE, this);
    m_editMessage.Attach(Window(), IDC_EDIT_MESSAGE, this);
}

void CQVR207Dlg::BeforeControlWithdrawn(int id)
{
    if (Window().FocusedControl() != id) {
        return;
    }
    const int target = FocusFallback(id);
    if (target != 0) {
        MoveFocusFor(target);
    }
}

void CQVR207Dlg::AfterControlEnabled(int id)
{
    if (id != kIdOk) {
        return;
    }
    Window().SetDefaultButton(kIdOk);
    // While another window is active no control has the focus: the check after the activation
    // gives it back.
    GiveNextItsFocusBack();
}

bool CQVR207Dlg::GiveNextItsFocusBack()
{
    // Exit that holds the focus only because Next could not: left there, Enter would ask to
    // exit. Exit that the owner chose (with Tab) keeps it.
    if (m_exitHoldsNextsFocus && Window().FocusedControl() == kIdCancel && Window().IsControlVisible(kIdOk) &&
        Window().IsControlEnabled(kIdOk)) {
        MoveFocusFor(kIdOk);
        return true;
    }
    return false;
}

void CQVR207Dlg::MoveFocusFor(int id)
{
    Window().MoveFocusTo(id);
    // After the move, whose WM_NEXTDLGCTL ended the record (OnNextDialogControl): the wizard
    // gives Exit the focus only when Next cannot take it (FocusFallback).
    m_exitHoldsNextsFocus = id == kIdCancel;
}

void CQVR207Dlg::OnNextDialogControl(uintptr_t, intptr_t)
{
    // Tab and Shift+Tab, and the arrow keys within the buttons' group, move the focus through
    // this message. Exit the owner landed on, even with Tab where it is the only control left,
    // is the owner's choice. The wizard's own moves come here too; MoveFocusFor then sets the
    // record for the control it chose.
    m_exitHoldsNextsFocus = false;
    Window().UseDefaultHandling();
}

void CQVR207Dlg::NoteOwnersFocus()
{
    // A click puts the focus on a control without the dialog manager's message; whatever has
    // the focus now, other than Exit, ends Exit's holding it for Next before any handler looks.
    // While another window is active no control has it, and the record stays.
    if (!m_exitHoldsNextsFocus) {
        return;
    }
    const int focus = Window().FocusedControl();
    if (focus != 0 && focus != kIdCancel) {
        m_exitHoldsNextsFocus = false;
    }
}

void CQVR207Dlg::OnActivate(uintptr_t state, intptr_t)
{
    m_active = (state & 0xFFFFu) != 0;
    if (m_active) {
        // A page that hid or disabled the focused control while another window was active
        // (another program, the exit question, the About box) could not move the focus: there
        // was none to ask for. The dialog manager now gives it back to the control it saved, so
        // the check comes once that is done.
        Window().PostToWindow(WM_CHECK_FOCUS, 0, 0);
    }
    Window().UseDefaultHandling();
}

void CQVR207Dlg::OnCheckFocus()
{
    if (!m_active || Window().IsMinimized()) {
        return;
    }
    // The dialog manager has given the focus back to the control it kept. Exit that the wizard
    // gave it for want of Next, while Next has been enabled again meanwhile, hands it on to Next.
    if (GiveNextItsFocusBack()) {
        return;
    }
    const int focus = Window().FocusedControl();
    if (focus != 0 && Window().IsControlVisible(focus) && Window().IsControlEnabled(focus)) {
        return;  // the saved control can still act: the owner's choice stays
    }
    const int target = FocusFallback(0);
    if (target != 0) {
        MoveFocusFor(target);
    }
}

int CQVR207Dlg::FocusFallback(int leaving)
{
    for (const int candidate : {static_cast<int>(IDC_RADIO_AGREE), kIdOk, kIdCancel}) {
        if (candidate != leaving && Window().IsControlVisible(candidate) && Window().IsControlEnabled(candidate)) {
            return candidate;
        }
    }
    return 0;
}

bool CQVR207Dlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (Window().HasSystemMenu()) {
        const std::wstring aboutItem = Window().LoadMessageText(kTextAboutItem);
        if (!aboutItem.empty()) {
            Window().AppendSystemMenuItem(IDM_ABOUTBOX, aboutItem);
        }
    }
    Window().SetIcons(m_hIcon);
    // Enter presses Next, also while the focus is on a control that is no push button.
    Window().SetDefaultButton(kIdOk);
    SetStep(0);
    ShowStepPage();
    // The program's own signature is checked beside the first page, never before it.
    if (!m_services.signature.Decided()) {
        m_signatureCheckToken = StartWorker(SignatureCheckProc);
    }
    return true;
}

bool CQVR207Dlg::Dispatch(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    if (m_endState != EndState::Running && IsSilencedWhileEnding(message)) {
        result = 0;
        return true;
    }
    NoteOwnersFocus();
    if (DispatchThroughMap(kMessageMap, *this, message, wParam, lParam, result)) {
        return true;
    }
    return CDialog::Dispatch(message, wParam, lParam, result);
}

void CQVR207Dlg::OnWindowDestroyed()
{
    // The window may go without the wizard having ended it; no worker outlives it.
    JoinAllWorkers();
}

void CQVR207Dlg::OnSysCommand(unsigned commandId, intptr_t)
{
    if ((commandId & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg about;
        Window().RunModalChild(about);
    } else {
        Window().UseDefaultHandling();
    }
}

void CQVR207Dlg::OnPaint()
{
    if (!Window().IsMinimized()) {
        Window().UseDefaultHandling();
        return;
    }
    const WindowSize client = Window().ClientSize();
    const WindowSize icon = Window().SystemIconSize();
    const int x = (client.width - icon.width + 1) / 2;
    const int y = (client.height - icon.height + 1) / 2;
    Window().PaintIconAt(m_hIcon, x, y);
}

IconHandle CQVR207Dlg::OnQueryDragIcon()
{
    return m_hIcon;
}

void CQVR207Dlg::ShowMessage(unsigned id)
{
    NotePage(id);
    m_editMessage.SetText(Window().LoadMessageText(id));
    m_editMessage.Show(true);
    m_editUpper.Show(false);
}

void CQVR207Dlg::ShowUpperMessage(unsigned id)
{
    NotePage(id);
    m_editUpper.SetText(Window().LoadMessageText(id));
    m_editUpper.Show(true);
    m_editMessage.Show(false);
}

void CQVR207Dlg::ShowStepPage()
{
    PageLogScope pageLog(*this);
    m_picture.Show(false);
    switch (Step()) {
    case 0:
        m_radioAgree.Show(false);
        ComposeIntroductionPage();
        return;  // repaints itself; its error exits must not repaint
    case 1:
        ShowMessage(kTextTerms);
        m_radioAgree.Show(true);
        if (m_radioAgree.IsEnabled()) {
            MoveFocusFor(IDC_RADIO_AGREE);
        }
        m_picture.Show(false);
        m_btnNext.Enable(false);
        break;
    case 2:
        ShowUpperMessage(kTextConnect);
        CheckDevicePresence();
        m_radioAgree.Show(false);
        m_picture.SetBitmapResource(IDB_CONNECT);
        m_picture.Show(true);
        break;
    case 6:
    case 10:
        ComposeCloseWindowPage();
        break;
    case 7:
        ComposeReplugPage(kTextReplugFirmware);
        break;
    case 11:
        ComposeReplugPage(kTextReplugData);
        break;
    default:
        break;
    }
    Window().InvalidateClient(false);
}

void CQVR207Dlg::ComposeIntroductionPage()
{
    std::wstring flagsText;
    int error = ReadPackageRecord(m_services.package, kContentFlagsRecord, flagsText, kRecordTextMode);
    if (error != 0) {
        PostProgress(kNotifyRecordUnreadable, error);
        return;
    }
    const int flags = ParseDecimalInteger(flagsText);
    std::wstring text = Window().LoadMessageText(kTextIntroduction);
    std::wstring version;
    error = ReadPackageRecord(m_services.package, kVersionRecord, version, kRecordTextMode);
    if (error != 0) {
        PostProgress(kNotifyRecordUnreadable, error);
        return;
    }
    // The change lines go in first, so that the version text is shown exactly as the
    // package holds it even if it looked like a placeholder.
    ReplaceAll(text, L"%DATA1", (flags & 1) != 0 ? Window().LoadMessageText(kTextChangeJisData) : std::wstring());
    ReplaceAll(text, L"%DATA2", (flags & 2) != 0 ? Window().LoadMessageText(kTextChangeFirmware) : std::wstring());
    ReplaceAll(text, L"%VER", version);
    NotePage(kTextIntroduction);
    m_editMessage.SetText(text);
    m_editMessage.Show(true);
    m_editUpper.Show(false);
    Window().InvalidateClient(false);
}

void CQVR207Dlg::ComposeCloseWindowPage()
{
    m_radioAgree.Show(false);
    m_picture.Show(false);
    NotePage(kTextCloseDriveWindow);
    std::wstring text = Window().LoadMessageText(kTextCloseDriveWindow);
    const wchar_t drive = Drive();
    ReplaceAll(text, L"%DRIVE%", drive != 0 ? std::wstring(1, drive) : std::wstring());
    m_editMessage.SetText(text);
    m_editMessage.Show(true);
    m_editUpper.Show(false);
}

void CQVR207Dlg::ComposeReplugPage(unsigned id)
{
    m_radioAgree.Show(false);
    m_picture.Show(false);
    ShowUpperMessage(id);
    m_picture.SetBitmapResource(IDB_REPLUG);
    m_picture.Show(true);
}

void CQVR207Dlg::ComposeErrorPage(int32_t value)
{
    NotePage(kTextPackageError);
    std::wstring text = Window().LoadMessageText(kTextPackageError);
    ReplaceAll(text, L"%d", std::to_wstring(value));
    m_editUpper.Show(false);
    m_editMessage.SetText(text);
    m_editMessage.Show(true);
    m_btnNext.Enable(false);
    m_radioAgree.Enable(false);
}

void CQVR207Dlg::ComposeDrivePage(unsigned id)
{
    NotePage(id);
    std::wstring text = Window().LoadMessageText(id);
    ReplaceAll(text, L"%DRIVE%", DriveText());
    m_editUpper.Show(false);
    m_editMessage.SetText(text);
    m_editMessage.Show(true);
    m_btnNext.Enable(false);
}

void CQVR207Dlg::OnNext()
{
    // The command also comes from Enter and from other programs, whatever state Next is in;
    // a page that has not offered Next (the terms before agreeing, a connect page without the
    // unit, the package error page) must not move on.
    if (!m_btnNext.IsEnabled()) {
        return;
    }
    switch (Step()) {
    case 0:
        SetStep(1);
        ShowStepPage();
        break;
    case 1:
        SetStep(2);
        ShowStepPage();
        break;
    case 2:
        m_picture.Show(false);
        SetStep(3);
        StartWorker(ConnectionCheckProc);
        break;
    case 4:
        SetStep(5);
        StartWorker(FirmwareTransferProc);
        break;
    case 6:
        if (EjectDevice(m_services.device, Drive(), m_services.log) == 0) {
            SetStep(7);
            ShowStepPage();
        }
        break;
    case 8:
        SetStep(9);
        StartWorker(DataTransferProc);
        break;
    case 10:
        if (EjectDevice(m_services.device, Drive(), m_services.log) == 0) {
            SetStep(11);
            ShowStepPage();
        }
        break;
    default:
        break;
    }
}

void CQVR207Dlg::OnExit()
{
    const int answer = Window().ShowMessageBox(Window().LoadMessageText(kTextExitQuestion),
                                               Window().LoadMessageText(kTextCaption), MessageBoxButtons::OkCancel);
    if (answer == kIdOk) {
        m_services.log.Write(LogLine(L"exit confirmed").Number(L"step", Step()));
        EndWhenWorkersFinished(kIdCancel);
    }
}

void CQVR207Dlg::OnAgree()
{
    if (!m_radioAgree.IsVisible() || !m_radioAgree.IsEnabled()) {
        return;
    }
    if (m_radioAgree.IsChecked()) {
        m_btnNext.Enable(true);
    }
}

intptr_t CQVR207Dlg::OnUpdateProgress(uintptr_t code, intptr_t value)
{
    m_services.log.Write(LogLine(L"notification")
                             .Number(L"code", static_cast<int64_t>(code))
                             .Number(L"value", static_cast<int32_t>(value)));
    // A refused signature is final: no later notification replaces its page (a transfer's own
    // refusal only shows it again).
    if (m_signatureRefused && !(code == kNotifyRecordUnreadable && value == kPackageSignatureRefused)) {
        return 0;
    }
    PageLogScope pageLog(*this);
    m_picture.Show(false);
    switch (code) {
    case kNotifyConnectionCheckStarted:
        ShowMessage(kTextChecking);
        break;
    case kNotifyConnectionCheckPassed:
        ShowMessage(kTextConnectionChecked);
        break;
    case kNotifyFirmwareTransferStarted:
        ShowMessage(kTextFirmwareStarted);
        break;
    case kNotifyCompletionCheckDue:
        StartCompletionCheck();
        break;
    case kNotifyUpdateCompleted:
        ShowMessage(kTextCompleted);
        break;
    case kNotifyCompletionNotReached:
        ShowMessage(kTextNotUpdated);
        break;
    case kNotifyDeviceNotFound:
        ShowMessage(kTextNotConnected);
        SetStep(2);
        // The page asks to press Next again: if the unit is attached after all (a passing
        // failure), Next must not wait for a device change.
        CheckDevicePresence();
        break;
    case kNotifyRecordUnreadable:
    case kNotifyExtractionFailed:
    case kNotifyCompletionVersionUnreadable:
        ComposeErrorPage(static_cast<int32_t>(value));
        m_signatureRefused = code == kNotifyRecordUnreadable && value == kPackageSignatureRefused;
        break;
    case kNotifyDeviceNotFoundForTransfer:
        // The unit was not found by a transfer. After the data transfer, Next at step 8 runs it
        // again; after the firmware transfer (step 5) the wizard goes back to the firmware
        // offer, so that Next runs the firmware transfer again instead of skipping to the data.
        ShowMessage(kTextNotConnected);
        SetStep(Step() == 5 ? 4 : 8);
        CheckDevicePresence();
        break;
    case kNotifyWrongProduct:
        ShowMessage(kTextOtherModel);
        SetStep(2);
        break;
    case kNotifyDeviceNotOlder:
        ShowMessage(kTextSameOrOlder);
        m_btnNext.Enable(false);
        break;
    case kNotifyDriveNotAccessible:
        ComposeDrivePage(kTextDriveInaccessible);
        SetStep(12);
        break;
    case kNotifyNotEnoughSpace:
        ComposeDrivePage(kTextNoFreeSpace);
        break;
    case kNotifyFileAccessFailed:
        ComposeDrivePage(kTextFileAccessFailed);
        break;
    case kNotifyOldFilesNotRemovable:
        ShowMessage(kTextCannotDeleteBefore);
        break;
    case kNotifyUpdatedFilesNotRemovable:
        ShowMessage(kTextCannotDeleteAfter);
        break;
    case kNotifyReadyForData:
        m_readyForDataPosted = false;
        ShowMessage(kTextReadyForData);
        SetStep(8);
        m_btnNext.Enable(true);
        break;
    case kNotifyDataTransferStarted:
        ShowMessage(kTextDataStarted);
        break;
    default:
        break;
    }
    return 0;
}

intptr_t CQVR207Dlg::OnDeviceChange(uintptr_t eventType, intptr_t)
{
    if (eventType != kDeviceArrival && eventType != kDeviceRemoveComplete) {
        return 0;
    }
    const bool arrival = eventType == kDeviceArrival;
    m_services.log.Write(
        LogLine(L"device change").Word(L"event", arrival ? L"arrival" : L"removal").Number(L"step", Step()));
    switch (Step()) {
    case 2:
    case 4:
    case 8:
        CheckDevicePresence();
        break;
    case 7:
        if (arrival) {
            // One re-plug can bring several arrivals. Only the first moves the wizard on: a
            // second notification 22 handled after Next has started the data transfer would
            // take the wizard back to step 8 with Next enabled while the transfer runs.
            if (!m_readyForDataPosted) {
                m_readyForDataPosted = true;
                PostProgress(kNotifyReadyForData, 0);
            }
        } else {
            CheckDevicePresence();
        }
        break;
    case 11:
        if (arrival) {
            PostProgress(kNotifyCompletionCheckDue, 0);
        } else {
            CheckDevicePresence();
        }
        break;
    default:
        break;
    }
    return 0;
}

void CQVR207Dlg::CheckDevicePresence()
{
    m_services.log.Write(LogLine(L"presence check").Number(L"step", Step()));
    const DriveScanResult scan = ScanDrivesForDevice(m_services.device, true, m_services.log);
    switch (scan.outcome) {
    case ScanOutcome::Found:
        // Under the refusal of the program's signature Next stays disabled: the unit is found,
        // but nothing may be written to it.
        m_btnNext.Enable(!m_signatureRefused);
        break;
    case ScanOutcome::AnotherProduct:
        if (Window().ShowMessageBox(Window().LoadMessageText(kTextOtherProductAttached),
                                    Window().LoadMessageText(kTextCaption), MessageBoxButtons::Ok) == kIdOk) {
            m_services.log.Write(LogLine(L"another product of the maker attached").Number(L"step", Step()));
            DoDataExchange();
            EndWhenWorkersFinished(kIdOk);
        }
        break;
    case ScanOutcome::NotFound:
        m_btnNext.Enable(false);
        break;
    }
}

void CQVR207Dlg::PostProgress(unsigned code, int32_t value)
{
    Window().PostToWindow(WM_UPDATE_PROGRESS, code, value);
}

void CQVR207Dlg::PostEnableNext(bool enable)
{
    PostRequest(WM_ENABLE_NEXT, enable);
}

void CQVR207Dlg::PostShowStepPage()
{
    PostRequest(WM_SHOW_STEP_PAGE, false);
}

void CQVR207Dlg::PostRequest(unsigned message, bool enable)
{
    // Recorded and posted under one lock, so the requests queue up in posting order.
    std::lock_guard<std::mutex> lock(m_requestLock);
    const uintptr_t number = ++m_lastRequestNumber;
    m_requests.push_back({message, number, enable});
    if (!Window().PostToWindow(message, number, 0)) {
        m_requests.pop_back();
    }
}

bool CQVR207Dlg::TakeRequest(unsigned message, uintptr_t number, bool& enable)
{
    std::lock_guard<std::mutex> lock(m_requestLock);
    bool found = false;
    for (auto request = m_requests.begin(); request != m_requests.end();) {
        if (request->message == message && request->number <= number) {
            if (request->number == number) {
                found = true;
                enable = request->enable;
            }
            request = m_requests.erase(request);
        } else {
            ++request;
        }
    }
    return found;
}

void CQVR207Dlg::OnEnableNextPosted(uintptr_t request, intptr_t)
{
    bool enable = false;
    if (TakeRequest(WM_ENABLE_NEXT, request, enable)) {
        m_btnNext.Enable(enable && !m_signatureRefused);
    }
}

void CQVR207Dlg::OnShowStepPagePosted(uintptr_t request, intptr_t)
{
    bool unused = false;
    if (TakeRequest(WM_SHOW_STEP_PAGE, request, unused)) {
        ShowStepPage();
    }
}

void CQVR207Dlg::SetDriveText(wchar_t letter)
{
    std::lock_guard<std::mutex> lock(m_driveTextLock);
    m_strDrive.assign(1, letter);
}

std::wstring CQVR207Dlg::DriveText() const
{
    std::lock_guard<std::mutex> lock(m_driveTextLock);
    return m_strDrive;
}

int CQVR207Dlg::DeleteFirmwareFile(wchar_t drive)
{
    return ::DeleteFirmwareFile(m_services.volume, Window().Handle(), drive, m_services.log);
}

int CQVR207Dlg::DeleteDataFolder(wchar_t drive)
{
    return ::DeleteDataFolder(m_services.volume, Window().Handle(), drive, m_services.log);
}

int CQVR207Dlg::DeleteFirmwareStaging(wchar_t drive, bool& removed)
{
    return ::DeleteFirmwareStaging(m_services.volume, Window().Handle(), drive, removed, m_services.log);
}

int CQVR207Dlg::DeleteDataStaging(wchar_t drive, bool& removed)
{
    return ::DeleteDataStaging(m_services.volume, Window().Handle(), drive, removed, m_services.log);
}

void CQVR207Dlg::StartCompletionCheck()
{
    // Two checks side by side would race over the same files, and the one that comes second
    // to a file the other has just removed would report it as not removable. An arrival while
    // a check runs asks for one more check after it instead, so no arrival goes unanswered.
    if (m_completionCheckToken != 0) {
        m_completionCheckAgain = true;
        return;
    }
    // An arrival's notification may still wait while a check that met another model takes the
    // wizard back to the connect page; a check started there would run beside the connection
    // check that Next starts.
    if (Step() != 11) {
        return;
    }
    m_completionCheckToken = StartWorker(CompletionCheckProc);
}

void CQVR207Dlg::RunWorkerProc(WorkerProc proc)
{
    // An exception leaving the thread would end the program mid-transfer. Caught here, it has
    // unwound the procedure, whose temporary files are deleted on the way, and the run ends as
    // one whose files on the unit could not be handled: the file-access failure page, Next
    // disabled, the step as it was.
    try {
        proc(static_cast<IWorkerDialog*>(this));
    } catch (...) {
        PostProgress(kNotifyFileAccessFailed, 0);
    }
}

void CQVR207Dlg::RunSignatureCheck(ISignatureGate& gate)
{
    // The check has touched nothing on the unit: an exception (no memory) leaves the verdict
    // open, and the transfers decide it again.
    try {
        SignatureCheckProc(&gate);
    } catch (...) {
    }
}

uintptr_t CQVR207Dlg::StartWorker(WorkerProc proc)
{
    if (m_endState != EndState::Running) {
        return 0;
    }
    const uintptr_t token = ++m_nextWorkerToken;
    m_services.log.Write(LogLine(L"worker start").Word(L"worker", WorkerName(proc)).Number(L"step", Step()));
    try {
        // The entry first, then the thread: a thread that runs always has its entry to be joined
        // through. The other way round, an entry that could not be added (no memory) would
        // destroy a joinable thread, and that ends the program.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        const bool writesToUnit = proc == FirmwareTransferProc || proc == DataTransferProc;
        const auto entry = m_workers.emplace(token, Worker{std::thread(), finished, writesToUnit}).first;
        const std::shared_ptr<WorkerLink> link = m_workerLink;
        // The signature check's thread holds the gate, never the dialog, until its last acts
        // below: the dialog may let it go (JoinAllWorkers) and be destroyed before Windows answers.
        ISignatureGate* const gate = proc == SignatureCheckProc ? &m_services.signature : nullptr;
        try {
            // Held before the thread runs, so that no write to the unit comes before it.
            if (writesToUnit) {
                HoldSessionForWriting();
            }
            entry->second.thread = std::thread([this, proc, gate, token, finished, link] {
                if (gate != nullptr) {
                    RunSignatureCheck(*gate);
                } else {
                    RunWorkerProc(proc);
                }
                // The worker's last acts: from here on it no longer uses the dialog.
                std::lock_guard<std::mutex> lock(link->lock);
                finished->store(true);
                if (link->dialogThere) {
                    if (proc == SignatureCheckProc) {
                        PostSignatureRefusal();
                    }
                    Window().PostToWindow(WM_WORKER_FINISHED, token, 0);
                }
            });
        } catch (...) {
            if (writesToUnit) {
                ReleaseSessionAfterWriting();
            }
            m_workers.erase(entry);
            throw;
        }
    } catch (const std::system_error&) {
        // No thread could be made: the page stays as it is and Exit still works.
        m_services.log.Write(LogLine(L"worker start failed").Word(L"worker", WorkerName(proc)));
        return 0;
    } catch (const std::bad_alloc&) {
        m_services.log.Write(LogLine(L"worker start failed").Word(L"worker", WorkerName(proc)));
        return 0;
    }
    return token;
}

void CQVR207Dlg::OnWorkerFinished(uintptr_t token, intptr_t)
{
    // Only a worker that said so itself is reaped: a joined thread that still runs would hold
    // the window thread until it ends.
    const auto found = m_workers.find(token);
    if (found == m_workers.end() || !found->second.finished->load()) {
        return;
    }
    found->second.thread.join();
    const bool wroteToUnit = found->second.writesToUnit;
    m_workers.erase(found);
    if (wroteToUnit) {
        ReleaseSessionAfterWriting();
    }
    if (token == m_signatureCheckToken) {
        m_signatureCheckToken = 0;
    }
    if (token == m_completionCheckToken) {
        m_completionCheckToken = 0;
        // A check that ended with another model attached has taken the wizard back to the
        // connect page; the check asked for meanwhile belongs to the re-plug step only.
        if (m_completionCheckAgain) {
            m_completionCheckAgain = false;
            if (Step() == 11) {
                StartCompletionCheck();
            }
        }
    }
    if (m_endState == EndState::Waiting && WorkersToWaitFor() == 0) {
        m_endState = EndState::Ended;
        m_services.log.Write(LogLine(L"workers finished"));
        Window().EndModal(m_endResult);
    }
}

void CQVR207Dlg::JoinAllWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_workerLink->lock);
        m_workerLink->dialogThere = false;
    }
    for (auto& worker : m_workers) {
        if (!worker.second.thread.joinable()) {
            continue;
        }
        // A signature check still waiting for Windows' answer is let go: the program's end
        // must not wait for an answer that may never come, and the check no longer needs the
        // dialog. Every other worker is waited for: none is cut off mid-copy.
        if (worker.first == m_signatureCheckToken && !worker.second.finished->load()) {
            worker.second.thread.detach();
            m_letAThreadGo = true;
        } else {
            worker.second.thread.join();
        }
        if (worker.second.writesToUnit) {
            ReleaseSessionAfterWriting();
        }
    }
    m_workers.clear();
}

bool CQVR207Dlg::ReleaseWorkers()
{
    JoinAllWorkers();
    return m_letAThreadGo;
}

std::size_t CQVR207Dlg::WorkersToWaitFor() const
{
    return m_workers.size() - m_workers.count(m_signatureCheckToken);
}

void CQVR207Dlg::PostSignatureRefusal()
{
    ISignatureGate& gate = m_services.signature;
    if (!gate.Decided()) {
        return;  // the check failed (no memory): the transfers decide again
    }
    const SignatureVerdict verdict = gate.Verdict();
    if (verdict.refused) {
        PostProgress(kNotifyRecordUnreadable, verdict.errorCode);
    }
}

void CQVR207Dlg::EndWhenWorkersFinished(int result)
{
    if (m_endState != EndState::Running) {
        return;
    }
    // Transfers that wait for the signature's verdict, or have not written yet, stop now.
    m_ending.store(true);
    m_services.signature.EndWaits();
    if (WorkersToWaitFor() == 0) {
        m_endState = EndState::Ended;
        Window().EndModal(result);
        return;
    }
    // A worker may be halfway through a copy onto the unit: let it finish, keep the window
    // alive and painted, and end the run when the last worker has returned.
    m_services.log.Write(LogLine(L"waiting for workers").Number(L"count", static_cast<int64_t>(WorkersToWaitFor())));
    m_endState = EndState::Waiting;
    m_endResult = result;
    m_btnNext.Enable(false);
    m_radioAgree.Enable(false);
    Window().EnableControl(kIdCancel, false);
}

void CQVR207Dlg::HoldSessionForWriting()
{
    if (m_writers++ > 0) {
        return;
    }
    m_sessionWindow = Window().Handle();
    const bool awake = m_services.session.KeepAwake();
    // Without its text the block still holds; Windows then names the program alone.
    std::wstring reason;
    try {
        reason = Window().LoadMessageText(kTextSessionEndBlocked);
    } catch (const std::bad_alloc&) {
    }
    const bool blocked = m_services.session.BlockSessionEnd(m_sessionWindow, reason);
    m_services.log.Write(LogLine(L"session held")
                             .Word(L"awake", awake ? L"yes" : L"failed")
                             .Word(L"end-blocked", blocked ? L"yes" : L"failed")
                             .Number(L"step", Step()));
}

void CQVR207Dlg::ReleaseSessionAfterWriting()
{
    if (m_writers == 0 || --m_writers > 0) {
        return;
    }
    m_services.session.UnblockSessionEnd(m_sessionWindow);
    m_services.session.AllowSleep();
    m_sessionWindow = nullptr;
    m_services.log.Write(LogLine(L"session released").Number(L"step", Step()));
}

intptr_t CQVR207Dlg::OnQueryEndSession(uintptr_t, intptr_t flags)
{
    // A shut-down or log-off mid-copy would cut it as a pulled cable does; outside the
    // transfers nothing is lost by ending, so the session is let go.
    const bool writing = m_writers > 0;
    m_services.log.Write(LogLine(L"session end asked")
                             .Number(L"flags", static_cast<uint32_t>(flags))
                             .Word(L"answer", writing ? L"refused" : L"allowed")
                             .Number(L"step", Step()));
    return writing ? 0 : 1;
}

void CQVR207Dlg::OnEndSession(uintptr_t ending, intptr_t flags)
{
    const bool writing = m_writers > 0;
    m_services.log.Write(LogLine(L"session end decided")
                             .Word(L"ending", ending != 0 ? L"yes" : L"no")
                             .Number(L"flags", static_cast<uint32_t>(flags))
                             .Word(L"writing", writing ? L"yes" : L"no")
                             .Number(L"step", Step()));
    // Cancelled, the wizard carries on where it was. Ending while a transfer writes (a forced
    // end the block could not hold off) there is nothing more to do: the copy goes on for as
    // long as the process lives, and the staged names keep a cut copy from being installed.
    if (ending == 0 || writing) {
        return;
    }
    // Windows may end the process at any moment once this returns: the wizard ends the way a
    // confirmed Exit does (a transfer that has not written stops; a check still running is
    // waited for if time is given), and the log gets its last line now, so the run reads as
    // ended and not cut off.
    EndWhenWorkersFinished(kIdCancel);
    if (!m_endLogged) {
        m_endLogged = true;
        m_services.log.Write(LogLine(L"end").Number(L"result", kIdCancel).Word(L"by", L"session"));
    }
}

void CQVR207Dlg::LogEnd(int result)
{
    if (m_endLogged) {
        return;
    }
    m_endLogged = true;
    m_services.log.Write(LogLine(L"end").Number(L"result", result));
}
