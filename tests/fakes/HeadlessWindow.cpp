/*
 * Runs a dialog against control states in memory: messages go to the dialog's Dispatch through
 * Send, and what the dialog asks of its window is stored for tests to inspect. Open attaches the
 * window and runs the initialisation. Posted messages enter a locked queue and reach the dialog
 * when Pump drains it; the other state has no lock and belongs to the thread that pumps. An
 * unknown control or an unanswered message box fails the test, but the call still returns a value
 * so the dialog can go on. The dialog host wraps all this in one modal run that ends with the
 * first EndModal result.
 */
#include "fakes/HeadlessWindow.h"

#include <gtest/gtest.h>

#include "res/MessageCatalogue.h"
#include "res/resource.h"

namespace {
// The controls with ids of each dialog template, with their template texts.
std::map<int, HeadlessControl> TemplateControls(unsigned templateId)
{
    std::map<int, HeadlessControl> controls;
    if (templateId == IDD_QVR207_DIALOG) {
        controls[IDC_EDIT_UPPER] = HeadlessControl{};
        controls[IDC_PICTURE] = HeadlessControl{};
        controls[IDC_RADIO_AGREE] = HeadlessControl{L"同意する"};
        controls[kIdOk] = HeadlessControl{L"次へ"};
        controls[kIdCancel] = HeadlessControl{L"終了"};
        controls[IDC_EDIT_MESSAGE] = HeadlessControl{};
        // Tab and the initial focus pass over the controls missing from this list, the upper text
        // box and the picture, because tabStop starts out false.
        for (int id : {static_cast<int>(IDC_RADIO_AGREE), kIdOk, kIdCancel, static_cast<int>(IDC_EDIT_MESSAGE)}) {
            controls[id].tabStop = true;
        }
    } else if (templateId == IDD_ABOUTBOX) {
        controls[kIdOk] = HeadlessControl{L"OK"};
        controls[kIdOk].tabStop = true;
    } else {
        // The map stays empty here, so each later lookup of a control fails the test as well.
        ADD_FAILURE() << "no template " << templateId;
    }
    return controls;
}

// The controls with ids in template order, which is the tab order.
std::vector<int> TemplateOrder(unsigned templateId)
{
    if (templateId == IDD_QVR207_DIALOG) {
        return {IDC_EDIT_UPPER, IDC_PICTURE, IDC_RADIO_AGREE, kIdOk, kIdCancel, IDC_EDIT_MESSAGE};
    }
    // Serves the About box and also an unknown id, which has already failed the test because
    // m_controls is initialised before m_tabOrder.
    return {kIdOk};
}

// The push buttons of the templates with BS_DEFPUSHBUTTON.
int TemplateDefaultButton(unsigned)
{
    return kIdOk;
}

// Click looks ids up in these two lists to tell control kinds apart, so a radio button or text box
// added to a template must be entered here too.
constexpr unsigned kRadioButtonIds[] = {IDC_RADIO_AGREE};
constexpr unsigned kEditIds[] = {IDC_EDIT_UPPER, IDC_EDIT_MESSAGE};
constexpr unsigned kProgressMessage = 0x8001;  // the workers' notifications
}  // namespace

// Only a reference to the dialog is kept, so the dialog must outlive this window, whose destructor
// may still call it.
HeadlessWindow::HeadlessWindow(CDialog& dialog)
    : m_dialog(dialog),
      m_controls(TemplateControls(dialog.TemplateId())),
      m_tabOrder(TemplateOrder(dialog.TemplateId())),
      m_defaultButton(TemplateDefaultButton(dialog.TemplateId()))
{
}

HeadlessWindow::~HeadlessWindow()
{
    // A window that was never opened was never attached, so its dialog hears of no destruction.
    if (m_opened) {
        m_dialog.OnWindowDestroyed();
    }
}

bool HeadlessWindow::Open()
{
    // The dialog needs its window before OnInitDialog, which may already show controls, post
    // messages or move the focus.
    m_dialog.AttachWindow(*this);
    m_opened = true;
    const bool setFocus = m_dialog.OnInitDialog();
    // On false the dialog has chosen the focus itself and m_focus keeps what MoveFocusTo left. On
    // true, with all controls of the main template usable, the loop passes the upper text box and
    // the picture and stops at IDC_RADIO_AGREE.
    if (setFocus) {
        for (int id : m_tabOrder) {
            const HeadlessControl& control = Control(id);
            if (control.tabStop && control.visible && control.enabled) {
                m_focus = id;
                break;
            }
        }
    }
    return setFocus;
}

void HeadlessWindow::MoveFocusTo(int id)
{
    // The lParam of 1 says that wParam names a control, whereas Tab sends 0 and a direction. A
    // handler that keeps the message to itself vetoes the move, and then nothing is recorded.
    bool defaultHandling = true;
    Send(kMsgNextDialogControl, static_cast<uintptr_t>(id), 1, &defaultHandling);
    if (!defaultHandling) {
        return;
    }
    const HeadlessControl& control = Control(id);
    m_focusMoves.push_back(id);
    // The move goes ahead even when the control cannot take the focus; the problem is only noted
    // for the test to check.
    if (!control.visible || !control.enabled) {
        m_focusProblems.push_back("the focus was moved to control " + std::to_string(id) + ", which is " +
                                  (control.visible ? "disabled" : "hidden"));
    }
    m_focus = id;
}

void HeadlessWindow::Deactivate()
{
    // A second call would overwrite the saved control with the 0 that the first one left in
    // m_focus.
    if (!m_active) {
        return;
    }
    bool defaultHandling = true;
    Send(kMsgActivate, 0, 0, &defaultHandling);
    // m_focus is read after the message, so a move made by the handler is what gets saved. Without
    // default handling nothing is kept, and Activate has no control to give back.
    m_savedFocus = defaultHandling ? m_focus : 0;
    m_focus = 0;
    m_active = false;
}

void HeadlessWindow::Activate()
{
    if (m_active) {
        return;
    }
    m_active = true;
    bool defaultHandling = true;
    Send(kMsgActivate, 1, 0, &defaultHandling);  // WA_ACTIVE
    // Default handling replaces a focus the handler set during the message; a handler that
    // suppresses it keeps its own choice.
    if (defaultHandling) {
        m_focus = m_savedFocus;
    }
    m_savedFocus = 0;
}

void HeadlessWindow::LoseFocusOf(int id, const char* how)
{
    if (m_focus == id) {
        m_focusProblems.push_back("control " + std::to_string(id) + " was " + how + " with the focus on it");
        m_focus = 0;
    }
}

const HeadlessControl& HeadlessWindow::Control(int id) const
{
    static const HeadlessControl kMissing{};
    const auto found = m_controls.find(id);
    if (found == m_controls.end()) {
        ADD_FAILURE() << "the template has no control " << id;
        return kMissing;
    }
    return found->second;
}

HeadlessControl& HeadlessWindow::MutableControl(int id)
{
    // Takes writes meant for an unknown id, so that they reach no real control. It is static and
    // keeps them between calls.
    static HeadlessControl missing;
    const auto found = m_controls.find(id);
    if (found == m_controls.end()) {
        ADD_FAILURE() << "the template has no control " << id;
        return missing;
    }
    return found->second;
}

intptr_t HeadlessWindow::Send(unsigned message, uintptr_t wParam, intptr_t lParam, bool* defaultHandling)
{
    // A handler may cause another Send, for instance through MoveFocusTo, so the flag is saved and
    // restored around Dispatch. If the outer handler has already asked for default handling, the
    // inner message starts from false, and the outer true is back when it returns.
    const bool outerDefault = m_useDefault;
    m_useDefault = false;
    intptr_t result = 0;
    const bool handled = m_dialog.Dispatch(message, wParam, lParam, result);
    if (defaultHandling != nullptr) {
        *defaultHandling = !handled || m_useDefault;
    }
    m_useDefault = outerDefault;
    return result;
}

void HeadlessWindow::Command(int id)
{
    // The high word carries the notification and the low word the id. Narrowing to 16 bits first
    // keeps a negative id from filling the high word with ones.
    Send(kMsgCommand, (static_cast<uintptr_t>(kButtonClicked) << 16) | static_cast<uint16_t>(id), 0);
}

void HeadlessWindow::Click(int id)
{
    HeadlessControl& control = MutableControl(id);
    if (!control.visible || !control.enabled) {
        return;
    }
    // The focus is set directly, so the dialog gets no next-control message for a click and
    // FocusMoves does not list it.
    m_focus = id;
    for (unsigned radio : kRadioButtonIds) {
        if (static_cast<int>(radio) == id) {
            control.checked = true;
        }
    }
    for (unsigned edit : kEditIds) {
        if (static_cast<int>(edit) == id) {
            Send(kMsgCommand, (static_cast<uintptr_t>(kEditSetFocus) << 16) | static_cast<uint16_t>(id), 0);
            return;
        }
    }
    Command(id);
}

void HeadlessWindow::Tab(bool backward)
{
    bool defaultHandling = true;
    Send(kMsgNextDialogControl, backward ? 1 : 0, 0, &defaultHandling);
    if (!defaultHandling || m_tabOrder.empty()) {
        return;
    }
    const int count = static_cast<int>(m_tabOrder.size());
    // When no listed control has the focus, starting at the last index makes the first forward
    // step land on 0. Going backward with no focus starts at 0 below, so that the first step lands
    // on the last control.
    int at = count - 1;
    for (int i = 0; i < count; ++i) {
        if (m_tabOrder[static_cast<size_t>(i)] == m_focus) {
            at = i;
        }
    }
    if (m_focus == 0 && backward) {
        at = 0;
    }
    for (int step = 1; step <= count; ++step) {
        // The % operator keeps the sign of its left side, hence the added count: with 6 controls,
        // one step back from 0 gives (-1 + 6) % 6 = 5. The last step returns to the start, so a
        // sole usable tab stop keeps the focus; with none, m_focus stays as it was.
        const int i = ((at + (backward ? -step : step)) % count + count) % count;
        const int id = m_tabOrder[static_cast<size_t>(i)];
        const HeadlessControl& control = Control(id);
        if (control.tabStop && control.visible && control.enabled) {
            m_focus = id;
            return;
        }
    }
}

bool HeadlessWindow::PopPosted(PostedMessage& posted)
{
    // The lock covers the removal alone. Pump handles the message after it is released, so a
    // handler can post without deadlocking on this mutex.
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty()) {
        return false;
    }
    posted = m_queue.front();
    m_queue.pop_front();
    return true;
}

int HeadlessWindow::Pump()
{
    int handled = 0;
    PostedMessage posted{};
    while (PopPosted(posted)) {
        m_handled.push_back(posted);
        Send(posted.message, posted.wParam, posted.lParam);
        ++handled;
    }
    return handled;
}

bool HeadlessWindow::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // One deadline serves the whole call, so arriving messages do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Pump();
        if (done()) {
            return true;
        }
        std::unique_lock<std::mutex> lock(m_queueLock);
        // The queue is checked under the lock before sleeping, so a post that slips in after Pump
        // is not missed. Only a post wakes the loop to test `done` again, so a thread that makes
        // it true must post afterwards.
        if (!m_posted.wait_until(lock, deadline, [this] { return !m_queue.empty(); })) {
            return false;
        }
    }
}

std::vector<PostedMessage> HeadlessWindow::Queued() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return std::vector<PostedMessage>(m_queue.begin(), m_queue.end());
}

std::vector<PostedMessage> HeadlessWindow::TakeQueued()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<PostedMessage> taken(m_queue.begin(), m_queue.end());
    m_queue.clear();
    return taken;
}

std::vector<unsigned> HeadlessWindow::HandledProgressCodes() const
{
    std::vector<unsigned> codes;
    for (const PostedMessage& posted : m_handled) {
        if (posted.message == kProgressMessage) {
            codes.push_back(static_cast<unsigned>(posted.wParam));
        }
    }
    return codes;
}

void HeadlessWindow::ShowControl(int id, bool show)
{
    if (!show) {
        LoseFocusOf(id, "hidden");
    }
    MutableControl(id).visible = show;
}

void HeadlessWindow::SetControlText(int id, const std::wstring& text)
{
    MutableControl(id).text = text;
}

void HeadlessWindow::EnableControl(int id, bool enable)
{
    if (!enable) {
        LoseFocusOf(id, "disabled");
    }
    MutableControl(id).enabled = enable;
}

bool HeadlessWindow::IsButtonChecked(int id)
{
    return MutableControl(id).checked;
}

void HeadlessWindow::SetControlBitmap(int id, unsigned bitmapId)
{
    HeadlessControl& control = MutableControl(id);
    control.bitmap = bitmapId;
    // Setting the same image again counts too, which lets a test notice repeated updates.
    ++control.bitmapsSet;
}

bool HeadlessWindow::PostToWindow(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    {
        // The inner scope frees the mutex before the notification, so the woken thread need not
        // wait for it.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(PostedMessage{message, wParam, lParam});
    }
    m_posted.notify_all();
    return true;
}

WindowHandle HeadlessWindow::Handle() const
{
    return const_cast<HeadlessWindow*>(this);
}

int HeadlessWindow::ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons)
{
    m_messageBoxes.push_back(RecordedMessageBox{text, caption, buttons});
    // Cancel is returned so that the dialog can run on to an end instead of blocking on an answer.
    if (m_answers.empty()) {
        ADD_FAILURE() << "a message box without a scripted answer";
        return kIdCancel;
    }
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void HeadlessWindow::EndModal(int result)
{
    // Nothing closes here: the window stays usable, and the code that runs the dialog takes the
    // first entry as its result.
    m_endResults.push_back(result);
}

void HeadlessWindow::InvalidateClient(bool)
{
    ++m_invalidates;
}

std::wstring HeadlessWindow::LoadMessageText(unsigned id)
{
    const auto overridden = m_messageOverrides.find(id);
    if (overridden != m_messageOverrides.end()) {
        return overridden->second;
    }
    const wchar_t* text = CatalogueMessage(id);
    // A std::wstring must not be built from a null pointer, so an id without a text gives an empty
    // string.
    return text != nullptr ? std::wstring(text) : std::wstring();
}

void HeadlessWindow::AppendSystemMenuItem(unsigned commandId, const std::wstring& text)
{
    m_systemMenu.push_back(SystemMenuItem{commandId, text});
}

int HeadlessWindow::RunModalChild(CDialog& dialog)
{
    // The child gets no pump, so it must end directly in its answer to the OK click. This window
    // is not deactivated meanwhile.
    m_children.push_back(dialog.TemplateId());
    HeadlessWindow child(dialog);
    child.Open();
    child.Click(kIdOk);
    if (child.EndResults().empty()) {
        ADD_FAILURE() << "child dialog " << dialog.TemplateId() << " did not end on OK";
        return -1;
    }
    return child.EndResults().front();
}

IconHandle HeadlessDialogHost::IconToken(unsigned id)
{
    // Addresses in a static array give each id a stable, non-null handle with no icon behind it.
    // Ids 1024 apart share one: 3 and 1027 both yield tokens[3].
    static char tokens[1024];
    return &tokens[id % sizeof(tokens)];
}

IconHandle HeadlessDialogHost::LoadIconById(unsigned id)
{
    m_iconsLoaded.push_back(id);
    return IconToken(id);
}

int HeadlessDialogHost::DoModal(CDialog& dialog)
{
    HeadlessWindow window(dialog);
    window.Open();
    // This runs before the first pump, so messages posted during initialisation are still queued
    // unless `whileOpen` pumps them.
    if (whileOpen) {
        whileOpen(window);
    }
    // A dialog that ended during Open or `whileOpen` already has a result, and the wait then stops
    // after one pump.
    if (!window.PumpUntil([&window] { return !window.EndResults().empty(); })) {
        return -1;
    }
    return window.EndResults().front();
}
