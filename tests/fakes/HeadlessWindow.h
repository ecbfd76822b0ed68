#pragma once
// The window layer without windows: a dialog runs against control states kept in memory,
// posted messages wait in a queue (safe from any thread) until the test pumps them on its own
// thread, which plays the user-interface thread, and message boxes take scripted answers.
// Messages come from the catalogue compiled into the tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialog.h"

struct HeadlessControl {
    std::wstring text;
    bool visible = true;  // every control of the templates starts visible
    bool enabled = true;
    bool checked = false;
    unsigned bitmap = 0;  // resource id of the image shown, 0 for none
    int bitmapsSet = 0;
    bool tabStop = false;  // WS_TABSTOP in the template
};

struct RecordedMessageBox {
    std::wstring text;
    std::wstring caption;
    MessageBoxButtons buttons;
};

struct PostedMessage {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct SystemMenuItem {
    unsigned commandId;
    std::wstring text;
};

class HeadlessWindow : public IWindow {
public:
    // A window of the dialog's template, with that template's controls.
    explicit HeadlessWindow(CDialog& dialog);
    // Destroys the window as Windows does when the dialog ends.
    ~HeadlessWindow() override;
    HeadlessWindow(const HeadlessWindow&) = delete;
    HeadlessWindow& operator=(const HeadlessWindow&) = delete;

    // Attaches the dialog and runs its initialisation; returns OnInitDialog's answer.
    bool Open();

    // Control state; an id the template does not have fails the test.
    const HeadlessControl& Control(int id) const;
    bool Visible(int id) const { return Control(id).visible; }
    bool Enabled(int id) const { return Control(id).enabled; }
    const std::wstring& Text(int id) const { return Control(id).text; }

    // Hands a message to the dialog at once, as SendMessage would; `defaultHandling` tells
    // whether the handler asked for the window's default handling as well.
    intptr_t Send(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0, bool* defaultHandling = nullptr);
    // A button's click command.
    void Command(int id);
    // A user's click: nothing when the control is hidden or disabled; the control takes the
    // focus, a radio button becomes checked before its command arrives, and a text box sends
    // its focus notification (EN_SETFOCUS) instead of a click.
    void Click(int id);
    // The owner's Tab (Shift+Tab when `backward`) as the dialog manager handles it: the dialog is
    // told (WM_NEXTDLGCTL with lParam 0), then the focus goes to the next visible, enabled tab
    // stop in template order, round the end.
    void Tab(bool backward = false);

    // The keyboard focus, as the dialog manager keeps it: after an initialisation that returns
    // true the first visible, enabled tab stop in template order has it; hiding or disabling the
    // control that has it leaves no control with the focus (as Wine does).
    int Focus() const { return m_focus; }
    // What went wrong with the focus so far: a focused control hidden or disabled, the focus
    // moved to a control that cannot take it.
    const std::vector<std::string>& FocusProblems() const { return m_focusProblems; }
    // The window stops being the active one (another program's window, the wizard's own message
    // box or About box): the dialog is told, the dialog manager (its default handling) keeps the
    // control that has the focus, and none of the dialog's controls has it meanwhile, so that
    // hiding or disabling that control moves nothing. Activate makes the window active again:
    // the dialog is told, and the dialog manager gives the focus back to the control it kept,
    // whatever state that control is in now. Pump afterwards for what the dialog posted.
    void Deactivate();
    void Activate();
    // Every control the dialog moved the focus to, in order.
    const std::vector<int>& FocusMoves() const { return m_focusMoves; }
    int DefaultButton() const { return m_defaultButton; }

    // Handles the queued messages, including those posted meanwhile, until the queue is empty.
    // Returns how many were handled.
    int Pump();
    // Pumps, waiting for posts from other threads, until `done` holds; false after `timeout`.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // The posted messages waiting, oldest first, and those the dialog was handed so far.
    std::vector<PostedMessage> Queued() const;
    // Removes the waiting messages without handling them and returns them.
    std::vector<PostedMessage> TakeQueued();
    const std::vector<PostedMessage>& Handled() const { return m_handled; }
    // The notification codes of the WM_UPDATE_PROGRESS messages handled so far.
    std::vector<unsigned> HandledProgressCodes() const;

    // Message boxes answer with the queued answers in order; one without an answer fails the test.
    void QueueAnswer(int answer) { m_answers.push_back(answer); }
    const std::vector<RecordedMessageBox>& MessageBoxes() const { return m_messageBoxes; }

    // Message `id` reads `text` instead of the catalogue's text.
    void OverrideMessage(unsigned id, const std::wstring& text) { m_messageOverrides[id] = text; }

    // Every EndModal result, in order.
    const std::vector<int>& EndResults() const { return m_endResults; }
    int InvalidateCount() const { return m_invalidates; }
    const std::vector<SystemMenuItem>& SystemMenu() const { return m_systemMenu; }
    void SetHasSystemMenu(bool has) { m_hasSystemMenu = has; }
    IconHandle Icons() const { return m_icons; }
    // Templates of the child dialogs run, in order, and whether each was ended with OK.
    const std::vector<unsigned>& ChildrenRun() const { return m_children; }

    void SetMinimized(bool minimized) { m_minimized = minimized; }
    void SetClientSize(WindowSize size) { m_clientSize = size; }
    void SetSystemIconSize(WindowSize size) { m_iconSize = size; }
    struct PaintedIcon {
        IconHandle icon;
        int x;
        int y;
    };
    const std::vector<PaintedIcon>& PaintedIcons() const { return m_paintedIcons; }

    // IWindow.
    void ShowControl(int id, bool show) override;
    void SetControlText(int id, const std::wstring& text) override;
    void EnableControl(int id, bool enable) override;
    bool IsButtonChecked(int id) override;
    bool IsControlVisible(int id) override { return Visible(id); }
    bool IsControlEnabled(int id) override { return Enabled(id); }
    int FocusedControl() override { return m_focus; }
    // As the dialog manager does for the Win32 host and for the arrow keys: the dialog is told
    // (WM_NEXTDLGCTL naming the control), then the control gets the focus. A test calls it for
    // the owner's own move to a control.
    void MoveFocusTo(int id) override;
    void SetDefaultButton(int id) override { m_defaultButton = id; }
    void SetControlBitmap(int id, unsigned bitmapId) override;
    bool PostToWindow(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    WindowHandle Handle() const override;
    int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons) override;
    void EndModal(int result) override;
    void InvalidateClient(bool erase) override;
    std::wstring LoadMessageText(unsigned id) override;
    bool HasSystemMenu() override { return m_hasSystemMenu; }
    void AppendSystemMenuItem(unsigned commandId, const std::wstring& text) override;
    void SetIcons(IconHandle icon) override { m_icons = icon; }
    bool IsMinimized() override { return m_minimized; }
    WindowSize ClientSize() override { return m_clientSize; }
    WindowSize SystemIconSize() override { return m_iconSize; }
    void PaintIconAt(IconHandle icon, int x, int y) override { m_paintedIcons.push_back({icon, x, y}); }
    void UseDefaultHandling() override { m_useDefault = true; }
    int RunModalChild(CDialog& dialog) override;

private:
    HeadlessControl& MutableControl(int id);
    bool PopPosted(PostedMessage& posted);

    // Takes the focus away from `id` as the window system does when it is hidden or disabled.
    void LoseFocusOf(int id, const char* how);

    CDialog& m_dialog;
    std::map<int, HeadlessControl> m_controls;
    std::vector<int> m_tabOrder;
    int m_focus = 0;
    bool m_active = true;
    int m_savedFocus = 0;  // kept by the dialog manager while the window is inactive
    int m_defaultButton = 0;
    std::vector<int> m_focusMoves;
    std::vector<std::string> m_focusProblems;
    bool m_opened = false;
    bool m_useDefault = false;

    mutable std::mutex m_queueLock;
    std::condition_variable m_posted;
    std::deque<PostedMessage> m_queue;
    std::vector<PostedMessage> m_handled;
    std::map<unsigned, std::wstring> m_messageOverrides;

    std::deque<int> m_answers;
    std::vector<RecordedMessageBox> m_messageBoxes;
    std::vector<int> m_endResults;
    int m_invalidates = 0;
    bool m_hasSystemMenu = true;
    std::vector<SystemMenuItem> m_systemMenu;
    IconHandle m_icons = nullptr;
    std::vector<unsigned> m_children;
    bool m_minimized = false;
    WindowSize m_clientSize{434, 382};
    WindowSize m_iconSize{32, 32};
    std::vector<PaintedIcon> m_paintedIcons;
};

// The application side: records what the application asks for and runs modal dialogs on a
// HeadlessWindow, letting a test act on the open dialog.
class HeadlessDialogHost : public IDialogHost {
public:
    void InitializeCommonControls(uint32_t classes) override { m_commonControls.push_back(classes); }
    void SetRegistryKeyName(const std::wstring& name) override { m_registryKeyName = name; }
    IconHandle LoadIconById(unsigned id) override;
    // Opens the dialog, runs `whileOpen` on it, pumps until the dialog has ended and returns
    // its result; -1 when it did not end.
    int DoModal(CDialog& dialog) override;

    std::function<void(HeadlessWindow&)> whileOpen;
    const std::vector<uint32_t>& CommonControls() const { return m_commonControls; }
    const std::wstring& RegistryKeyName() const { return m_registryKeyName; }
    const std::vector<unsigned>& IconsLoaded() const { return m_iconsLoaded; }
    // The icon handle LoadIconById gives for `id`.
    static IconHandle IconToken(unsigned id);

private:
    std::vector<uint32_t> m_commonControls;
    std::wstring m_registryKeyName;
    std::vector<unsigned> m_iconsLoaded;
};
