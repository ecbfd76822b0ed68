#pragma once
// The wizard dialog: its pages by step, its buttons, the workers' notifications and the
// device-change broadcasts.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/WorkerDialog.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/Services.h"
#include "procedures/Procedures.h"

// Private messages the workers post besides WM_UPDATE_PROGRESS. Each is handled on the
// user-interface thread in posting order. Any program can post these numbers to the window, so
// each handler acts only on what the dialog itself recorded for the message.
constexpr unsigned WM_ENABLE_NEXT = kMsgApp + 2;      // wParam: the request's number
constexpr unsigned WM_SHOW_STEP_PAGE = kMsgApp + 3;   // wParam: the request's number
constexpr unsigned WM_WORKER_FINISHED = kMsgApp + 4;  // wParam: the worker's token
constexpr unsigned WM_CHECK_FOCUS = kMsgApp + 5;      // after an activation: the focus is re-checked

// The device-change events the wizard acts on.
constexpr uintptr_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
constexpr uintptr_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE

class CQVR207Dlg : public CDialog, public IWorkerDialog, private IControlWatcher {
public:
    CQVR207Dlg(IDialogHost& host, AppServices& services);
    ~CQVR207Dlg() override;

    bool OnInitDialog() override;
    bool Dispatch(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    void OnWindowDestroyed() override;

    // Composes the page of the current step.
    void ShowStepPage();
    // Puts catalogue message `id` into the message box (shown; the upper text box hidden) or
    // into the upper text box (shown; the message box hidden).
    void ShowMessage(unsigned id);
    void ShowUpperMessage(unsigned id);
    // Enables Next while the unit is on some drive; ends the wizard when another product of
    // the maker is attached.
    void CheckDevicePresence();

    // Handlers of the message map.
    void OnSysCommand(unsigned commandId, intptr_t lParam);
    void OnPaint();
    IconHandle OnQueryDragIcon();
    void OnNext();
    intptr_t OnUpdateProgress(uintptr_t code, intptr_t value);
    intptr_t OnDeviceChange(uintptr_t eventType, intptr_t eventData);
    void OnExit();
    void OnAgree();
    // The wizard's window becomes active or inactive; the dialog manager saves and restores the
    // focus as usual, and after an activation the focus is checked (WM_CHECK_FOCUS).
    void OnActivate(uintptr_t state, intptr_t unused);
    void OnCheckFocus();
    // The dialog manager is about to move the focus (WM_NEXTDLGCTL): the owner's Tab, Shift+Tab or
    // arrow key, or the wizard's own move (MoveFocusFor, which then sets its record itself).
    void OnNextDialogControl(uintptr_t wParam, intptr_t lParam);
    // Handlers of the workers' private messages.
    void OnEnableNextPosted(uintptr_t request, intptr_t unused);
    void OnShowStepPagePosted(uintptr_t request, intptr_t unused);
    void OnWorkerFinished(uintptr_t token, intptr_t unused);
    // A shut-down or log-off asks whether it may go on: refused while a transfer writes to the
    // unit, allowed otherwise. Then it goes on or was cancelled (by this window or another).
    intptr_t OnQueryEndSession(uintptr_t unused, intptr_t flags);
    void OnEndSession(uintptr_t ending, intptr_t flags);

    // True while a worker started by the dialog has not been reaped yet.
    bool HasRunningWorkers() const { return !m_workers.empty(); }
    // After the modal run: waits for the workers and lets a signature check that Windows has not
    // answered go; true when a thread was let go, now or as the window went. That thread may still
    // use the signature gate and its services: the program must end without destroying them.
    bool ReleaseWorkers();
    // True while a worker that the end of the dialog waits for runs (all but the signature check).
    bool HasWorkersToWaitFor() const { return WorkersToWaitFor() > 0; }
    // True once the end was confirmed and the dialog waits for its workers.
    bool IsWaitingForWorkers() const { return m_endState == EndState::Waiting; }
    // Writes the run's last line, "end" with the wizard's result, unless the end of the session
    // wrote it already.
    void LogEnd(int result);

    // IWorkerDialog: safe from any thread.
    AppServices& Services() override { return m_services; }
    void PostProgress(unsigned code, int32_t value) override;
    void PostEnableNext(bool enable) override;
    void PostShowStepPage() override;
    int Step() const override { return m_nStep.load(); }
    void SetStep(int step) override { m_nStep.store(step); }
    wchar_t Drive() const override { return m_cDrive.load(); }
    void SetDrive(wchar_t letter) override { m_cDrive.store(letter); }
    void SetDriveText(wchar_t letter) override;
    bool Ending() const override { return m_ending.load(); }
    int DeleteFirmwareFile(wchar_t drive) override;
    int DeleteDataFolder(wchar_t drive) override;
    int DeleteFirmwareStaging(wchar_t drive, bool& removed) override;
    int DeleteDataStaging(wchar_t drive, bool& removed) override;

    // m_strDrive as the pages see it.
    std::wstring DriveText() const;

protected:
    void DoDataExchange() override;

private:
    // IControlWatcher: the focus leaves a control before it is hidden or disabled (the dialog
    // manager would leave it nowhere, or on a control that cannot act); an enabled Next is the
    // default button and takes the focus back from Exit where the wizard put it for want of Next
    // (never where the owner put it).
    void BeforeControlWithdrawn(int id) override;
    void AfterControlEnabled(int id) override;
    // Moves the focus to `id` and remembers whether Exit now holds it for want of Next. Every
    // move the wizard makes goes through here.
    void MoveFocusFor(int id);
    // Exit holds the focus for want of Next and Next can act again: Next takes it back; true
    // when it did.
    bool GiveNextItsFocusBack();
    // The record of m_exitHoldsNextsFocus follows the owner: a control other than Exit with the
    // focus (a click elsewhere) ends it. Called before each message is handled.
    void NoteOwnersFocus();
    // Where the focus goes when it must leave control `leaving`: the agree button while the
    // terms page offers it, else Next while it is enabled, else Exit; 0 when none can take it.
    int FocusFallback(int leaving);
    void ComposeIntroductionPage();
    void ComposeDrivePage(unsigned id);
    void ComposeErrorPage(int32_t value);
    void ComposeCloseWindowPage();
    void ComposeReplugPage(unsigned id);
    // The page just composed is logged with its step once its composition is over, so that a
    // step the handler sets after the page's text is the one logged.
    void NotePage(unsigned messageId) { m_pageMessage = messageId; }
    void LogNotedPage();
    class PageLogScope;
    // A worker's request to the window thread, kept until its message is handled; the message
    // carries only the request's number.
    struct PostedRequest {
        unsigned message;
        uintptr_t number;
        bool enable;
    };
    void PostRequest(unsigned message, bool enable);
    // Takes the request `number` of `message` and drops the older ones of that message, which
    // it supersedes; false when the dialog handed out no such request.
    bool TakeRequest(unsigned message, uintptr_t number, bool& enable);

    // Starts `proc` on a thread of its own with this dialog as its argument; returns the
    // worker's token, 0 when none was started.
    uintptr_t StartWorker(WorkerProc proc);
    // The body of a worker's thread: runs `proc`; an exception out of it ends the run with
    // notification 16.
    void RunWorkerProc(WorkerProc proc);
    // The body of the signature check's thread: it uses the gate only, never the dialog.
    static void RunSignatureCheck(ISignatureGate& gate);
    // One completion check at a time; an arrival meanwhile runs one more after it.
    void StartCompletionCheck();
    void JoinAllWorkers();
    // The workers the end of the wizard waits for: all but the signature check, which writes
    // nothing and may wait for Windows' answer for ever.
    std::size_t WorkersToWaitFor() const;
    // Posts the package error page of a refused signature, once the check has decided.
    void PostSignatureRefusal();
    // Ends the modal run with `result` once no worker uses the dialog any more.
    void EndWhenWorkersFinished(int result);
    // A transfer that writes to the unit starts or has ended (reaped, or joined as the window
    // went): from the first start to the last end the PC stays awake and the session's end waits.
    // Called on the window's thread only, which the execution state belongs to.
    void HoldSessionForWriting();
    void ReleaseSessionAfterWriting();

    IconHandle m_hIcon;
    std::atomic<int> m_nStep{0};
    CEdit m_editUpper;
    std::atomic<wchar_t> m_cDrive{0};
    std::wstring m_strDrive;
    CButton m_btnNext;
    CStatic m_picture;
    CButton m_radioAgree;
    CEdit m_editMessage;

    AppServices& m_services;
    mutable std::mutex m_driveTextLock;  // m_strDrive is written by workers
    std::mutex m_requestLock;  // requests are made on workers' threads
    std::deque<PostedRequest> m_requests;
    uintptr_t m_lastRequestNumber = 0;
    // Workers by token; only the user-interface thread touches the map. A worker sets its flag
    // as its last use of the dialog, so a thread is joined only once it has truly finished.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        bool writesToUnit = false;  // a transfer: the session is held for it until it is reaped
    };
    std::map<uintptr_t, Worker> m_workers;
    // What a worker's last acts go through: once the dialog has let its workers go, a check
    // still waiting for Windows finds it gone and leaves the dialog alone.
    struct WorkerLink {
        std::mutex lock;
        bool dialogThere = true;
    };
    const std::shared_ptr<WorkerLink> m_workerLink = std::make_shared<WorkerLink>();
    uintptr_t m_nextWorkerToken = 0;
    uintptr_t m_signatureCheckToken = 0;  // the running signature check, 0: none
    bool m_signatureRefused = false;      // the refusal page is shown: it stays, Next disabled
    bool m_letAThreadGo = false;          // a signature check was let go still running
    bool m_active = false;                // the wizard's window is the active one
    // Exit has the focus because the wizard put it there for want of Next, not by the owner's
    // choice: Next enabled again takes it back, also on an activation (OnCheckFocus). Set by
    // MoveFocusFor alone; ended by the owner's moves (Tab, arrows, a click on another control).
    bool m_exitHoldsNextsFocus = false;
    std::atomic<bool> m_ending{false};
    uintptr_t m_completionCheckToken = 0;  // the running completion check, 0: none
    bool m_completionCheckAgain = false;
    bool m_readyForDataPosted = false;  // notification 22 of an arrival waits to be handled
    unsigned m_pageMessage = 0;  // the page composed and not yet logged, 0: none
    enum class EndState { Running, Waiting, Ended };
    EndState m_endState = EndState::Running;
    int m_endResult = kIdCancel;
    int m_writers = 0;                       // transfers started and not yet reaped
    WindowHandle m_sessionWindow = nullptr;  // the window the session's end was blocked for
    bool m_endLogged = false;                // the run's "end" line is written
};
