#pragma once
// The window layer on real Win32 dialogs: each CDialog runs in a dialog created from its
// template in the program's resources; the dialog procedure hands every message to the
// CDialog's message map.
#include <windows.h>

#include <map>
#include <string>

#include "platform/Dialog.h"
#include "platform/win32/AccessibilityWin32.h"
#include "platform/win32/WizardWindowHooks.h"

class DialogHostWin32 : public IDialogHost {
public:
    explicit DialogHostWin32(HINSTANCE instance) : m_instance(instance) {}

    void InitializeCommonControls(uint32_t classes) override;
    void SetRegistryKeyName(const std::wstring& name) override { m_registryKeyName = name; }
    IconHandle LoadIconById(unsigned id) override;
    int DoModal(CDialog& dialog) override;

    const std::wstring& RegistryKeyName() const { return m_registryKeyName; }

    // Hooks on the main dialog's window (not on the About box): the start-up code's field pieces.
    void SetWizardWindowHooks(IWizardWindowHooks* hooks) { m_hooks = hooks; }

private:
    HINSTANCE m_instance;
    std::wstring m_registryKeyName;
    IWizardWindowHooks* m_hooks = nullptr;
};

// One dialog window while its modal run lasts.
class DialogWindowWin32 : public IWindow {
public:
    DialogWindowWin32(HINSTANCE instance, CDialog& dialog, IWizardWindowHooks* hooks = nullptr)
        : m_instance(instance), m_dialog(dialog), m_hooks(hooks)
    {
    }
    ~DialogWindowWin32() override;
    DialogWindowWin32(const DialogWindowWin32&) = delete;
    DialogWindowWin32& operator=(const DialogWindowWin32&) = delete;

    // Creates the dialog from its template, owned by `owner` (none for the main dialog), and
    // runs it modally.
    int Run(HWND owner);

    void ShowControl(int id, bool show) override;
    void SetControlText(int id, const std::wstring& text) override;
    void EnableControl(int id, bool enable) override;
    bool IsButtonChecked(int id) override;
    bool IsControlVisible(int id) override;
    bool IsControlEnabled(int id) override;
    int FocusedControl() override;
    void MoveFocusTo(int id) override;
    void SetDefaultButton(int id) override;
    void SetControlBitmap(int id, unsigned bitmapId) override;
    bool PostToWindow(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    WindowHandle Handle() const override { return m_window; }
    int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons) override;
    void EndModal(int result) override;
    void InvalidateClient(bool erase) override;
    std::wstring LoadMessageText(unsigned id) override;
    bool HasSystemMenu() override;
    void AppendSystemMenuItem(unsigned commandId, const std::wstring& text) override;
    void SetIcons(IconHandle icon) override;
    bool IsMinimized() override;
    WindowSize ClientSize() override;
    WindowSize SystemIconSize() override;
    void PaintIconAt(IconHandle icon, int x, int y) override;
    void UseDefaultHandling() override { m_useDefault = true; }
    int RunModalChild(CDialog& dialog) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR HandleDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Loads bitmap resource `resourceId` into static control `id`, releasing the one it replaces.
    void ShowBitmap(int id, unsigned resourceId);
    // The pictures and icons drawn for the DPI the window is laid out for (WindowDpiWin32.h).
    void FitPicturesToDpi();
    void FitIconsToDpi();
    // Names the text boxes for screen readers and makes them live regions (AccessibilityWin32.h).
    void PrepareAccessibility();
    // Announces the page once its composition is over: the text box whose text was set last,
    // when it and the dialog are shown and the dialog is the active window. A page composed
    // while another window is in front (the exit question, the About box, another program) is
    // announced when the dialog is active again, if it is not the page announced last.
    void AnnouncePendingPage();
    // The messages the host handles for the announcements before the dialog sees them: the
    // end of a lent name (the timer, the owner moving into a text box). True: the message was
    // the timer's, and no one else's.
    bool HandleAnnouncementMessage(UINT message, WPARAM wParam);

    HINSTANCE m_instance;
    CDialog& m_dialog;
    IWizardWindowHooks* m_hooks;
    HWND m_window = nullptr;
    bool m_useDefault = false;
    // Bitmaps this window loaded for its static controls, released when replaced or at the end.
    std::map<int, HBITMAP> m_bitmaps;
    // The picture each static control shows, as the dialog asked for it (the 96-DPI bitmap).
    std::map<int, unsigned> m_pictures;
    // Icons this window loaded for its icon controls, released when replaced or at the end.
    std::map<HWND, HICON> m_icons;
    AccessibleAnnotationsWin32 m_annotations;
    PageAnnouncerWin32 m_announcer{m_annotations};
    // The text box that got a page's text while a message was handled; null: none.
    HWND m_pageToAnnounce = nullptr;
    // The page last announced, while its text box stays shown: a page composed again with the
    // same text (a device change, a worker's notification) is the page the owner already heard.
    HWND m_announcedBox = nullptr;
    std::wstring m_announcedText;
};
