#include "platform/win32/DialogHostWin32.h"

#include <commctrl.h>

#include <type_traits>

#include "platform/PictureScale.h"
#include "platform/win32/WindowDpiWin32.h"
#include "res/resource.h"

namespace {

// The timer that ends a text box's lent name (PageAnnouncerWin32): the owner's program sets
// no timer on the dialog. A reader asks for the name as soon as it gets the event; a few
// seconds leave it time on a busy machine.
constexpr UINT_PTR kRestoreNamesTimer = 0x5152;
constexpr UINT kRestoreNamesMilliseconds = 3000;

}  // namespace

void DialogHostWin32::InitializeCommonControls(uint32_t classes)
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = classes;
    InitCommonControlsEx(&controls);
}

IconHandle DialogHostWin32::LoadIconById(unsigned id)
{
    return LoadIconW(m_instance, MAKEINTRESOURCEW(id));
}

int DialogHostWin32::DoModal(CDialog& dialog)
{
    DialogWindowWin32 window(m_instance, dialog, m_hooks);
    return window.Run(nullptr);
}

DialogWindowWin32::~DialogWindowWin32()
{
    for (auto& bitmap : m_bitmaps) {
        DeleteObject(bitmap.second);
    }
    for (auto& icon : m_icons) {
        DestroyIcon(icon.second);
    }
}

int DialogWindowWin32::Run(HWND owner)
{
    // The system calls the procedure as CALLBACK (stdcall, which pops its arguments). At 32
    // bits a procedure without it differs in type, and only a cast would let it through;
    // Wine (and Windows) restore the stack around the call, so no run would show it.
    static_assert(std::is_same<decltype(&DialogProc), DLGPROC>::value, "the dialog procedure must be CALLBACK");
    const INT_PTR result = DialogBoxParamW(m_instance, MAKEINTRESOURCEW(m_dialog.TemplateId()), owner, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    return static_cast<int>(result);
}

INT_PTR CALLBACK DialogWindowWin32::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // An exception must not pass through the system's frames of the message dispatch: a
    // handler that throws leaves its message to the default handling.
    try {
        const INT_PTR result = HandleDialogMessage(window, message, wParam, lParam);
        // A page is announced once its message has been handled. The first page is composed
        // before the dialog is shown; it is announced with the first message that finds the
        // dialog on the screen.
        auto* self = reinterpret_cast<DialogWindowWin32*>(GetWindowLongPtrW(window, DWLP_USER));
        if (self != nullptr && message != WM_DESTROY && message != WM_NCDESTROY) {
            self->AnnouncePendingPage();
        }
        return result;
    } catch (...) {
        return FALSE;
    }
}

INT_PTR DialogWindowWin32::HandleDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<DialogWindowWin32*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_window = window;
        if (self->m_hooks != nullptr) {
            self->m_hooks->OnWizardWindowCreated(window);
        }
        self->m_dialog.AttachWindow(*self);
        self->PrepareAccessibility();
        const BOOL focus = self->m_dialog.OnInitDialog() ? TRUE : FALSE;
        self->FitIconsToDpi();
        return focus;
    }
    auto* self = reinterpret_cast<DialogWindowWin32*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    if (message == WM_DPICHANGED) {
        // The dialog manager lays the dialog out again and gives it fonts for the new DPI once
        // this procedure returns; the pictures and icons it leaves as they are.
        self->FitPicturesToDpi();
        self->FitIconsToDpi();
    }
    if (message == WM_DESTROY) {
        // The hooks first: the dialog waits for its workers here, and this thread answers no
        // message meanwhile. The shell's AutoPlay query for any removable drive would wait
        // with it as long as the AutoPlay entry is still registered.
        if (self->m_hooks != nullptr) {
            self->m_hooks->OnWizardWindowDestroyed(window);
        }
        KillTimer(window, kRestoreNamesTimer);
        self->m_annotations.ClearAll();
        self->m_dialog.OnWindowDestroyed();
        return FALSE;
    }
    if (self->HandleAnnouncementMessage(message, wParam)) {
        return TRUE;
    }
    if (self->m_hooks != nullptr) {
        LRESULT answer = 0;
        if (self->m_hooks->OnWizardWindowMessage(window, message, wParam, lParam, answer)) {
            // A dialog procedure's TRUE only says "handled"; the sender gets DWLP_MSGRESULT.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
            return TRUE;
        }
    }
    return self->HandleMessage(message, wParam, lParam);
}

INT_PTR DialogWindowWin32::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handlers may run nested message loops (message boxes, the About box): keep the outer
    // message's default-handling request apart from the inner ones.
    const bool outerDefault = m_useDefault;
    m_useDefault = false;
    intptr_t result = 0;
    bool handled = false;
    try {
        handled = m_dialog.Dispatch(message, wParam, lParam, result);
    } catch (...) {
        m_useDefault = outerDefault;
        throw;
    }
    const bool useDefault = m_useDefault;
    m_useDefault = outerDefault;
    if (!handled || useDefault) {
        return FALSE;
    }
    // A few messages return their answer from the dialog procedure itself.
    if (message == WM_QUERYDRAGICON) {
        return static_cast<INT_PTR>(result);
    }
    SetWindowLongPtrW(m_window, DWLP_MSGRESULT, result);
    return TRUE;
}

void DialogWindowWin32::ShowControl(int id, bool show)
{
    const HWND control = GetDlgItem(m_window, id);
    ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    // A page shown in the other text box ends the announced one: shown again, it is news.
    if (!show && control == m_announcedBox) {
        m_announcedBox = nullptr;
        m_announcedText.clear();
    }
}

void DialogWindowWin32::SetControlText(int id, const std::wstring& text)
{
    const HWND control = GetDlgItem(m_window, id);
    SetWindowTextW(control, text.c_str());
    // A page's text goes into a text box; buttons and labels change with a page, never alone.
    wchar_t className[16] = {};
    GetClassNameW(control, className, 16);
    if (lstrcmpiW(className, L"Edit") == 0) {
        m_pageToAnnounce = control;
    }
}

void DialogWindowWin32::PrepareAccessibility()
{
    // A text box whose control id is also a message of the catalogue is named by that message.
    for (HWND child = GetWindow(m_window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        const int id = GetDlgCtrlID(child);
        if (lstrcmpiW(className, L"Edit") != 0 || id <= 0) {
            continue;
        }
        const std::wstring name = LoadMessageText(static_cast<unsigned>(id));
        if (!name.empty()) {
            m_announcer.AddTextBox(child, name);
        }
    }
}

bool DialogWindowWin32::HandleAnnouncementMessage(UINT message, WPARAM wParam)
{
    if (message == WM_TIMER && wParam == kRestoreNamesTimer) {
        KillTimer(m_window, kRestoreNamesTimer);
        m_announcer.RestoreNames();
        return true;
    }
    // The owner moving into a text box hears it by its own name, then its text.
    if (message == WM_COMMAND && HIWORD(wParam) == EN_SETFOCUS && m_announcer.NamesLent()) {
        KillTimer(m_window, kRestoreNamesTimer);
        m_announcer.RestoreNames();
    }
    return false;
}

void DialogWindowWin32::AnnouncePendingPage()
{
    // Behind the exit question or the About box the dialog is disabled; behind another
    // program it is not its thread's active window. The page waits for the dialog to be in
    // front again (WM_ACTIVATE, and the message after it, comes through here).
    if (m_pageToAnnounce == nullptr || !IsWindowVisible(m_window) || !IsWindowEnabled(m_window) ||
        GetActiveWindow() != m_window) {
        return;
    }
    const HWND textBox = m_pageToAnnounce;
    m_pageToAnnounce = nullptr;
    if (!IsWindowVisible(textBox)) {
        return;
    }
    const int length = GetWindowTextLengthW(textBox);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(textBox, &text[0], length + 1)));
    if (textBox == m_announcedBox && text == m_announcedText) {
        return;
    }
    m_announcedBox = textBox;
    m_announcedText = text;
    if (m_announcer.Announce(textBox, text) == PageAnnouncement::LiveRegionEvent) {
        SetTimer(m_window, kRestoreNamesTimer, kRestoreNamesMilliseconds, nullptr);
    }
}

void DialogWindowWin32::EnableControl(int id, bool enable)
{
    EnableWindow(GetDlgItem(m_window, id), enable ? TRUE : FALSE);
}

bool DialogWindowWin32::IsButtonChecked(int id)
{
    return IsDlgButtonChecked(m_window, id) == BST_CHECKED;
}

bool DialogWindowWin32::IsControlVisible(int id)
{
    return IsWindowVisible(GetDlgItem(m_window, id)) != FALSE;
}

bool DialogWindowWin32::IsControlEnabled(int id)
{
    return IsWindowEnabled(GetDlgItem(m_window, id)) != FALSE;
}

int DialogWindowWin32::FocusedControl()
{
    const HWND focus = GetFocus();
    if (focus == nullptr || GetParent(focus) != m_window) {
        return 0;
    }
    return GetDlgCtrlID(focus);
}

void DialogWindowWin32::MoveFocusTo(int id)
{
    const HWND control = GetDlgItem(m_window, id);
    if (control == nullptr) {
        return;
    }
    // SetFocus alone would leave the default button's look (and what Enter presses) behind.
    SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void DialogWindowWin32::SetDefaultButton(int id)
{
    SendMessageW(m_window, DM_SETDEFID, static_cast<WPARAM>(id), 0);
}

void DialogWindowWin32::SetControlBitmap(int id, unsigned bitmapId)
{
    m_pictures[id] = bitmapId;
    ShowBitmap(id, ScaledBitmapId(bitmapId, WindowLayoutDpi(m_window)));
    // A picture is named by the catalogue's message of the bitmap's number, if it has one.
    const std::wstring name = LoadMessageText(bitmapId);
    if (!name.empty()) {
        m_annotations.SetName(GetDlgItem(m_window, id), name);
    }
}

void DialogWindowWin32::FitPicturesToDpi()
{
    const unsigned dpi = WindowLayoutDpi(m_window);
    for (const auto& picture : m_pictures) {
        ShowBitmap(picture.first, ScaledBitmapId(picture.second, dpi));
    }
}

void DialogWindowWin32::ShowBitmap(int id, unsigned resourceId)
{
    auto* bitmap = static_cast<HBITMAP>(LoadImageW(m_instance, MAKEINTRESOURCEW(resourceId), IMAGE_BITMAP, 0, 0, 0));
    if (bitmap == nullptr) {
        return;
    }
    auto* previous = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageW(m_window, id, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    const auto owned = m_bitmaps.find(id);
    // The static control hands back the image it showed; with visual styles that may be a copy
    // it made, which is ours to release as well.
    if (previous != nullptr && (owned == m_bitmaps.end() || previous != owned->second) && previous != bitmap) {
        DeleteObject(previous);
    }
    if (owned != m_bitmaps.end()) {
        if (owned->second != bitmap) {
            DeleteObject(owned->second);
        }
        owned->second = bitmap;
    } else {
        m_bitmaps.emplace(id, bitmap);
    }
}

namespace {

// The width of an icon's image in pixels; 0 when it cannot be read.
int IconSide(HICON icon)
{
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) {
        return 0;
    }
    BITMAP bitmap{};
    const int read = GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor != nullptr) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask != nullptr) {
        DeleteObject(info.hbmMask);
    }
    return read == static_cast<int>(sizeof(bitmap)) ? bitmap.bmWidth : 0;
}

}  // namespace

void DialogWindowWin32::FitIconsToDpi()
{
    // The dialog manager loads an icon control's image at the system's icon size. A window on
    // a monitor of another scale gets the program's icon (its only one) drawn for that scale;
    // an icon already of the right size stays, so at the system DPI nothing changes.
    const int side = LargeIconSide(WindowLayoutDpi(m_window));
    for (HWND child = GetWindow(m_window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        if (lstrcmpiW(className, L"Static") != 0 ||
            (static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)) & SS_TYPEMASK) != SS_ICON) {
            continue;
        }
        if (IconSide(reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) == side) {
            continue;
        }
        auto* icon = static_cast<HICON>(
            LoadImageW(m_instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, side, side, 0));
        if (icon == nullptr) {
            continue;
        }
        SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        // The icon the template loaded is shared and stays; one loaded here is released.
        const auto owned = m_icons.find(child);
        if (owned != m_icons.end()) {
            DestroyIcon(owned->second);
            owned->second = icon;
        } else {
            m_icons.emplace(child, icon);
        }
    }
}

bool DialogWindowWin32::PostToWindow(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    return PostMessageW(m_window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != FALSE;
}

int DialogWindowWin32::ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxButtons buttons)
{
    const UINT type = buttons == MessageBoxButtons::OkCancel ? MB_OKCANCEL : MB_OK;
    return MessageBoxW(m_window, text.c_str(), caption.c_str(), type);
}

void DialogWindowWin32::EndModal(int result)
{
    EndDialog(m_window, result);
}

void DialogWindowWin32::InvalidateClient(bool erase)
{
    InvalidateRect(m_window, nullptr, erase ? TRUE : FALSE);
}

std::wstring DialogWindowWin32::LoadMessageText(unsigned id)
{
    // With a zero buffer size the string table hands out a pointer to the resource text itself.
    const wchar_t* resource = nullptr;
    const int length = LoadStringW(m_instance, id, reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || resource == nullptr) {
        return std::wstring();
    }
    return std::wstring(resource, static_cast<size_t>(length));
}

bool DialogWindowWin32::HasSystemMenu()
{
    return GetSystemMenu(m_window, FALSE) != nullptr;
}

void DialogWindowWin32::AppendSystemMenuItem(unsigned commandId, const std::wstring& text)
{
    HMENU menu = GetSystemMenu(m_window, FALSE);
    if (menu == nullptr) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, commandId, text.c_str());
}

void DialogWindowWin32::SetIcons(IconHandle icon)
{
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool DialogWindowWin32::IsMinimized()
{
    return IsIconic(m_window) != FALSE;
}

WindowSize DialogWindowWin32::ClientSize()
{
    RECT client{};
    GetClientRect(m_window, &client);
    return WindowSize{client.right - client.left, client.bottom - client.top};
}

WindowSize DialogWindowWin32::SystemIconSize()
{
    return WindowSize{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

void DialogWindowWin32::PaintIconAt(IconHandle icon, int x, int y)
{
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(m_window, &paint);
    SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    DrawIcon(context, x, y, static_cast<HICON>(icon));
    EndPaint(m_window, &paint);
}

int DialogWindowWin32::RunModalChild(CDialog& dialog)
{
    DialogWindowWin32 child(m_instance, dialog);
    return child.Run(m_window);
}
