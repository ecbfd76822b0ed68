#pragma once
// Our small window layer: what the wizard's dialogs do with their window, their controls and
// the program's resources. The Win32 host implements it on real dialogs; the tests implement
// it headless. Portable: message numbers and results are our own constants, never the
// <windows.h> macros, so this header compiles the same with and without it.
#include <cstdint>
#include <string>

#include "platform/VolumeServices.h"  // WindowHandle

using IconHandle = void*;  // an icon of the program's resources

// Window messages the dialogs handle.
constexpr unsigned kMsgActivate = 0x0006;  // wParam's low word: 0 inactive, else active
// WM_NEXTDLGCTL: the dialog manager moves the focus. Tab and Shift+Tab send it with lParam 0
// (wParam: Shift held), the arrow keys and MoveFocusTo with lParam 1 and the control in wParam.
constexpr unsigned kMsgNextDialogControl = 0x0028;
constexpr unsigned kMsgPaint = 0x000F;
// WM_QUERYENDSESSION: a shut-down or log-off asks whether it may go on (answer nonzero: yes);
// lParam holds its ENDSESSION_* flags. WM_ENDSESSION then tells whether it goes on (wParam
// nonzero: the session ends once the window has handled it) or was cancelled.
constexpr unsigned kMsgQueryEndSession = 0x0011;
constexpr unsigned kMsgEndSession = 0x0016;
constexpr unsigned kMsgQueryDragIcon = 0x0037;
constexpr unsigned kMsgCommand = 0x0111;
constexpr unsigned kMsgSysCommand = 0x0112;
constexpr unsigned kMsgDeviceChange = 0x0219;
constexpr unsigned kMsgApp = 0x8000;

// The click notification code a button sends with its command.
constexpr unsigned kButtonClicked = 0;
// The notification code a text box sends with its command when it gets the focus (EN_SETFOCUS).
constexpr unsigned kEditSetFocus = 0x0100;

// Dialog results and the standard button ids.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

enum class MessageBoxButtons { Ok, OkCancel };

struct WindowSize {
    int width = 0;
    int height = 0;
};

class CDialog;

// One dialog window. Everything except PostToWindow and Handle belongs to the window's own
// thread.
class IWindow {
public:
    virtual ~IWindow() = default;

    // Controls by id.
    virtual void ShowControl(int id, bool show) = 0;
    virtual void SetControlText(int id, const std::wstring& text) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsButtonChecked(int id) = 0;
    virtual bool IsControlVisible(int id) = 0;
    virtual bool IsControlEnabled(int id) = 0;
    // The control of this dialog that has the keyboard focus; 0 when none of them has it.
    virtual int FocusedControl() = 0;
    // Gives control `id` the focus the way the dialog manager does for Tab (WM_NEXTDLGCTL), so
    // that the default button's look follows the focus.
    virtual void MoveFocusTo(int id) = 0;
    // Makes button `id` the dialog's default button (DM_SETDEFID): the one Enter presses
    // while the focus is on no other push button.
    virtual void SetDefaultButton(int id) = 0;
    // Loads bitmap `bitmapId` from the resources and makes it the image of static control `id`;
    // the bitmap it replaces is released.
    virtual void SetControlBitmap(int id, unsigned bitmapId) = 0;

    // Queues a message for the window's thread and returns at once; safe from any thread.
    virtual bool PostToWindow(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    virtual WindowHandle Handle() const = 0;

    // A message box owned by this window; returns kIdOk or kIdCancel.
    virtual int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons) = 0;
    // Ends the modal run of this dialog with `result`.
    virtual void EndModal(int result) = 0;
    virtual void InvalidateClient(bool erase) = 0;
    // A message of the catalogue; empty when the id is not in it.
    virtual std::wstring LoadMessageText(unsigned id) = 0;

    virtual bool HasSystemMenu() = 0;
    // Appends a separator and then a text item with `commandId` to the system menu.
    virtual void AppendSystemMenuItem(unsigned commandId, const std::wstring& text) = 0;
    // Big and small icon of the window.
    virtual void SetIcons(IconHandle icon) = 0;

    virtual bool IsMinimized() = 0;
    virtual WindowSize ClientSize() = 0;
    // The system's icon size (SM_CXICON, SM_CYICON).
    virtual WindowSize SystemIconSize() = 0;
    // Paints the minimised window: erases the icon background and draws `icon` at (x, y).
    virtual void PaintIconAt(IconHandle icon, int x, int y) = 0;
    // The message being handled also gets the window's default handling.
    virtual void UseDefaultHandling() = 0;

    // Runs `dialog` modally, owned by this window; returns its result.
    virtual int RunModalChild(CDialog& dialog) = 0;
};

// The application side of the layer: what exists before any window does.
class IDialogHost {
public:
    virtual ~IDialogHost() = default;
    // Registers the common control classes given as ICC_* flags.
    virtual void InitializeCommonControls(uint32_t classes) = 0;
    // Names the registry key the application's settings would live under; nothing is written.
    virtual void SetRegistryKeyName(const std::wstring& name) = 0;
    virtual IconHandle LoadIconById(unsigned id) = 0;
    // Creates `dialog` from its template without a parent window and runs it modally.
    virtual int DoModal(CDialog& dialog) = 0;
};
