/*
 * Shows an EmulatedUnit in a small control window and turns its volume changes into the
 * WM_DEVICECHANGE messages Windows would send. Create registers the class, makes the window and
 * sets the unit's eject listener; WindowProc then routes messages to Handle. A click goes through
 * OnCommand to the unit, and the change it returns goes to Broadcast; an eject is first posted to
 * this window's thread and then takes the same path. The unit holds the state: Refresh copies it
 * into the controls, on a timer and after a click or an eject. The unit must outlive this object,
 * because the destructor still calls it.
 */
#include "demo/VirtualUnitWindow.h"

#include <dbt.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <vector>

namespace {

constexpr const wchar_t* kWindowClass = L"QvrVirtualUnitWindow";
constexpr UINT kMsgVolumeChange = WM_APP + 50;  // wParam: 1 arrival, 0 removal; lParam: unit mask
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMilliseconds = 250;
constexpr int kWindowWidth = 330;

struct ButtonSpec {
    int id;
    const wchar_t* text;
    bool checkBox;
};

// Order matters: CreateControls makes the first kPushButtons entries push buttons in one row and
// the rest check boxes below them. A new push button belongs before the first check box, with
// kPushButtons raised to match.
constexpr ButtonSpec kButtons[] = {
    {kVirtualPlug, L"Plug in", false},
    {kVirtualUnplug, L"Unplug", false},
    {kVirtualReplug, L"Re-plug", false},
    {kVirtualOpenWindow, L"Window open on the drive", true},
    {kVirtualLowFreeSpace, L"Volume full", true},
    {kVirtualWriteProtected, L"Write-protected", true},
    {kVirtualDriveUnreadable, L"Drive unreadable", true},
    {kVirtualKeepsOldVersion, L"Keeps its old version", true},
    {kVirtualSibling, L"Be the sibling model QVR-482+", true},
    {kVirtualOtherProduct, L"Attach another product of the maker", true},
};

struct ValueSpec {
    int id;
    const wchar_t* label;
};

constexpr ValueSpec kValues[] = {
    {kVirtualValuePlugged, L"Plugged in"},  {kVirtualValueDrive, L"Drive"},
    {kVirtualValueVersion, L"Version"},     {kVirtualValueModel, L"Model"},
    {kVirtualValueStep, L"Wizard step"},    {kVirtualValueEjects, L"Eject requests"},
    {kVirtualValueFiles, L"On the volume"},
};

// The layout, in client pixels: the values, then a row of push buttons, then the check boxes.
constexpr int kMargin = 8;
constexpr int kValueRow = 20;
constexpr int kFilesRow = 58;  // the volume's listing takes three lines
constexpr int kButtonRow = 34;
constexpr int kCheckBoxRow = 24;
constexpr size_t kPushButtons = 3;  // the first entries of kButtons

// Adds up the same steps by which CreateControls moves down the window, so a change to one needs
// the same change in the other. With the present tables: 8 margin + 6 * 20 + 58 for the values, 4
// + 34 for the button row, 7 * 24 for the check boxes and 8 margin make 400 pixels.
constexpr int ClientHeight()
{
    int height = kMargin;
    for (const ValueSpec& value : kValues) {
        height += value.id == kVirtualValueFiles ? kFilesRow : kValueRow;
    }
    height += 4 + kButtonRow;
    for (size_t i = kPushButtons; i < std::size(kButtons); ++i) {
        height += kCheckBoxRow;
    }
    return height + kMargin;
}

struct TopLevelSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

// Gathers handles only, so that no message is sent while the enumeration still runs. Returning
// TRUE keeps EnumWindows going to the last window.
BOOL CALLBACK CollectOwnTopLevelWindows(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<TopLevelSearch*>(context);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == search->processId) {
        search->windows.push_back(window);
    }
    return TRUE;
}

}  // namespace

VirtualUnitWindow::VirtualUnitWindow(HINSTANCE instance, EmulatedUnit& unit, std::wstring unitFolder,
                                     std::function<int()> stepReader)
    : instance_(instance), unit_(unit), unitFolder_(std::move(unitFolder)), stepReader_(std::move(stepReader))
{
}

// The listener goes first, since it holds the window's handle and would otherwise post to a window
// that is gone. The font goes last, because the controls use it until DestroyWindow has taken them
// down.
VirtualUnitWindow::~VirtualUnitWindow()
{
    unit_.SetEjectListener(nullptr);
    if (window_) {
        DestroyWindow(window_);
    }
    if (font_) {
        DeleteObject(font_);
    }
}

bool VirtualUnitWindow::Create()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // CALLBACK, as the system calls it; at 32 bits only a cast could hide a procedure without.
    static_assert(std::is_same<decltype(&VirtualUnitWindow::WindowProc), WNDPROC>::value, "WindowProc must be CALLBACK");
    windowClass.lpfnWndProc = &VirtualUnitWindow::WindowProc;
    windowClass.hInstance = instance_;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // The system wants a colour index plus one here, so that index 0 is not mistaken for a null
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    // The result is not read: a second registration in the same process fails but leaves the first
    // class usable, and a class that is really missing makes CreateWindowExW fail below.
    RegisterClassExW(&windowClass);

    // Tall enough for every control, whatever the frame and caption measure on this system.
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;
    // Only the height matters, so the width stays 0. AdjustWindowRectEx moves the top above 0 to
    // make room for the caption, which is why the height is bottom minus top and not bottom alone.
    RECT frame{0, 0, 0, ClientHeight()};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int height = frame.bottom - frame.top;
    // At the right edge of the screen, beside the wizard, which sits in the middle.
    const int x = std::max(0, GetSystemMetrics(SM_CXSCREEN) - kWindowWidth);
    // WM_NCCREATE and WM_CREATE arrive inside this call, so the controls exist and the timer runs
    // by the time it returns. The window keeps the `this` passed here, so the object must stay at
    // its address while the window lives.
    window_ = CreateWindowExW(kExStyle, kWindowClass, kVirtualUnitCaption, kStyle, x, 0, kWindowWidth, height,
                              nullptr, nullptr, instance_, this);
    if (!window_) {
        return false;
    }
    // The eject arrives on whichever thread asked for it; the broadcast leaves from here.
    const HWND target = window_;
    // Captures the handle by value and posts instead of sending, so the thread that asked for the
    // eject neither touches this object nor waits for the windows that hear the broadcast.
    unit_.SetEjectListener([target](const VolumeChange& change) {
        PostMessageW(target, kMsgVolumeChange, change.arrival ? 1 : 0, static_cast<LPARAM>(change.unitMask));
    });
    // Shown without activation, so the keyboard focus stays where it was.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    Refresh();
    return true;
}

// Ties the window to its object. WM_NCCREATE carries the pointer given to CreateWindowExW, which
// is kept in GWLP_USERDATA for later messages; messages that come before it find null there and
// get the default handling.
LRESULT CALLBACK VirtualUnitWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Set here because CreateWindowExW has not returned yet, while WM_CREATE already needs
        // window_ as the parent of the controls and the owner of the timer.
        reinterpret_cast<VirtualUnitWindow*>(create->lpCreateParams)->window_ = window;
    }
    auto* self = reinterpret_cast<VirtualUnitWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->Handle(message, wParam, lParam);
}

LRESULT VirtualUnitWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateControls();
        SetTimer(window_, kRefreshTimer, kRefreshMilliseconds, nullptr);
        return 0;
    case WM_COMMAND:
        // Controls send other notifications through WM_COMMAND too; the high word tells a click
        // from those, and the low word holds the control's id.
        if (HIWORD(wParam) == BN_CLICKED) {
            OnCommand(LOWORD(wParam));
        }
        return 0;
    case WM_TIMER:
    case kVirtualMsgRefresh:
        Refresh();
        return 0;
    // Unpacks what the eject listener posted. The whole change travels in the two message
    // parameters, so there is no memory to hand over between the threads.
    case kMsgVolumeChange: {
        VolumeChange change;
        change.arrival = wParam != 0;
        change.unitMask = static_cast<uint32_t>(lParam);
        Broadcast(change);
        Refresh();
        return 0;
    }
    case WM_CLOSE:
        // The unit lives as long as the program; closing its window would strand the wizard.
        ShowWindow(window_, SW_MINIMIZE);
        return 0;
    case WM_DESTROY:
        KillTimer(window_, kRefreshTimer);
        // With the handle cleared, Refresh returns at once and the destructor does not destroy the
        // window a second time.
        window_ = nullptr;
        return 0;
    default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
}

// Runs from WM_CREATE and places the controls from top to bottom, with y as the running position.
// The font is made first, because each control gets it as soon as it is created.
void VirtualUnitWindow::CreateControls()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    // If the system's metrics cannot be read, font_ stays null and the controls keep their default
    // font.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    const auto make = [this](const wchar_t* className, const wchar_t* text, DWORD style, int x, int y, int width,
                             int height, int id) {
        HWND control = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                       window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        if (font_) {
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        }
    };
    int y = kMargin;
    for (const ValueSpec& value : kValues) {
        const bool files = value.id == kVirtualValueFiles;
        // Labels share the id -1, since nothing looks them up; the value beside each one carries
        // the id that SetValue uses.
        make(L"STATIC", value.label, SS_LEFT, kMargin, y, 100, 18, -1);
        // SS_EDITCONTROL makes the listing wrap and break lines as a multi-line edit control does.
        make(L"STATIC", L"", SS_LEFT | (files ? SS_EDITCONTROL : 0), 112, y, 200, files ? kFilesRow - 4 : 18,
             value.id);
        y += files ? kFilesRow : kValueRow;
    }
    y += 4;
    for (size_t i = 0; i < kPushButtons; ++i) {
        // Buttons 96 wide at a step of 104 leave gaps of 8: they start at x = 8, 112 and 216.
        make(L"BUTTON", kButtons[i].text, BS_PUSHBUTTON, kMargin + static_cast<int>(i) * 104, y, 96, 26,
             kButtons[i].id);
    }
    y += kButtonRow;
    for (size_t i = kPushButtons; i < std::size(kButtons); ++i) {
        make(L"BUTTON", kButtons[i].text, BS_AUTOCHECKBOX, kMargin, y, 300, kCheckBoxRow - 2, kButtons[i].id);
        y += kCheckBoxRow;
    }
}

// Applies one click to the unit, announces what changed and then refreshes. An id that is not
// listed returns without a refresh.
void VirtualUnitWindow::OnCommand(int id)
{
    // An automatic check box flips itself before it reports the click, so this reads the new
    // state, the one the unit is to take.
    const auto checked = [this](int control) {
        return SendDlgItemMessageW(window_, control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    };
    switch (id) {
    case kVirtualPlug:
        Broadcast(unit_.Plug());
        break;
    case kVirtualUnplug:
        Broadcast(unit_.Unplug());
        break;
    case kVirtualReplug:
        // Removal before arrival, each announced before the next step, so that the windows see the
        // drive go and then come back.
        Broadcast(unit_.Unplug());
        Broadcast(unit_.Plug());
        break;
    case kVirtualOpenWindow:
        unit_.SetOpenWindow(checked(id));
        break;
    case kVirtualLowFreeSpace:
        unit_.SetLowFreeSpace(checked(id));
        break;
    case kVirtualWriteProtected:
        unit_.SetWriteProtected(checked(id));
        break;
    case kVirtualDriveUnreadable:
        unit_.SetDriveUnreadable(checked(id));
        break;
    case kVirtualKeepsOldVersion:
        unit_.SetKeepsOldVersion(checked(id));
        break;
    case kVirtualSibling:
        // The switch can yield several changes; they are announced in the order the unit returned
        // them.
        for (const VolumeChange& change : unit_.SetSibling(checked(id))) {
            Broadcast(change);
        }
        break;
    case kVirtualOtherProduct:
        Broadcast(unit_.AttachOtherProduct(checked(id)));
        break;
    default:
        return;
    }
    Refresh();
}

// Sends synchronously, so when it returns each window has handled the message, has timed out or
// was skipped. Handlers run while the caller waits, and may open or close windows meanwhile; the
// list of targets is therefore taken in full beforehand.
void VirtualUnitWindow::Broadcast(const VolumeChange& change)
{
    // A mask without a drive bit names no volume, so there is nothing to announce.
    if (change.unitMask == 0) {
        return;
    }
    // What Windows sends every top-level window when a volume comes or goes. Only this
    // process's windows hear it: the unit exists nowhere else.
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = change.unitMask;
    volume.dbcv_flags = 0;
    TopLevelSearch search{GetCurrentProcessId(), {}};
    EnumWindows(&CollectOwnTopLevelWindows, reinterpret_cast<LPARAM>(&search));
    const WPARAM event = change.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    for (HWND target : search.windows) {
        if (!IsWindow(target)) {
            continue;  // an earlier handler may have ended the wizard
        }
        DWORD_PTR result = 0;
        // A window of another thread that hangs or takes more than 5000 ms is given up, so that it
        // cannot block this one for good.
        SendMessageTimeoutW(target, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume), SMTO_ABORTIFHUNG,
                            5000, &result);
    }
}

void VirtualUnitWindow::SetValue(int id, const std::wstring& text)
{
    // Rewriting an unchanged text would only make the window flicker.
    wchar_t current[512] = {};
    GetDlgItemTextW(window_, id, current, 512);
    if (text != current) {
        SetDlgItemTextW(window_, id, text.c_str());
    }
}

// Builds the listing from unitFolder_, the folder that stands for the volume. Refresh calls it
// with the volume's files locked. A folder that cannot be opened and one that is empty both give
// "-".
std::wstring VirtualUnitWindow::ListVolumeRoot() const
{
    std::vector<std::wstring> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((unitFolder_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return L"-";
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder with the number of files in it, which is what a person checks.
            int count = 0;
            WIN32_FIND_DATAW inner{};
            HANDLE innerSearch = FindFirstFileW((unitFolder_ + L"\\" + name + L"\\*").c_str(), &inner);
            if (innerSearch != INVALID_HANDLE_VALUE) {
                do {
                    // The entries "." and ".." carry the directory attribute, so they add 0 like
                    // real subfolders: a folder with two files and one subfolder shows "(2
                    // files)".
                    count += (inner.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
                } while (FindNextFileW(innerSearch, &inner));
                FindClose(innerSearch);
            }
            entries.push_back(name + L"\\ (" + std::to_wstring(count) + L" files)");
        } else {
            entries.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (entries.empty()) {
        return L"-";
    }
    // The order in which files are found depends on the file system. Sorting gives the same text
    // for the same contents, so SetValue does not rewrite it.
    std::sort(entries.begin(), entries.end());
    std::wstring text;
    for (const std::wstring& entry : entries) {
        text += (text.empty() ? L"" : L"\r\n") + entry;
    }
    return text;
}

// Reads one snapshot of the unit's state and brings the controls in line with it. Callable at any
// time on the window's thread; without a window it does nothing.
void VirtualUnitWindow::Refresh()
{
    if (!window_) {
        return;
    }
    const EmulatedUnitState state = unit_.State();
    // "ejected" shows only while the unit is not plugged in; plugged wins when both flags are set.
    SetValue(kVirtualValuePlugged, state.plugged ? L"yes" : (state.ejected ? L"ejected" : L"no"));
    SetValue(kVirtualValueDrive, std::wstring(1, state.unitLetter) + L":");
    SetValue(kVirtualValueVersion, std::to_wstring(state.version));
    SetValue(kVirtualValueModel, state.sibling ? L"QVR-482+" : L"QVR-482TN");
    // An empty reader counts as -1, which like any negative step is shown as "-".
    const int step = stepReader_ ? stepReader_() : -1;
    SetValue(kVirtualValueStep, step < 0 ? L"-" : std::to_wstring(step));
    SetValue(kVirtualValueEjects, std::to_wstring(state.ejectRequests));
    // While the program works on the volume the listing waits for the next refresh.
    if (const auto turn = unit_.TryLockVolumeFiles(); turn.owns_lock()) {
        SetValue(kVirtualValueFiles, ListVolumeRoot());
    }
    const auto check = [this](int id, bool on) {
        // BM_SETCHECK sends no BN_CLICKED, so setting a box from the state does not come back
        // through OnCommand.
        SendDlgItemMessageW(window_, id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    };
    check(kVirtualOpenWindow, state.openWindow);
    check(kVirtualLowFreeSpace, state.lowFreeSpace);
    check(kVirtualWriteProtected, state.writeProtected);
    check(kVirtualDriveUnreadable, state.driveUnreadable);
    check(kVirtualKeepsOldVersion, state.keepsOldVersion);
    check(kVirtualSibling, state.sibling);
    check(kVirtualOtherProduct, state.otherProduct);
}
