#pragma once
// The "Virtual QVR-482TN" window: shows the emulated unit and lets a person plug, unplug and
// re-plug it, keep a window open on its drive, make its volume full, write-protected or
// unreadable, keep it at its old version through a re-plugging, make it the sibling model or
// attach another product of the maker. Every change that Windows would announce reaches the
// program's top-level windows as a WM_DEVICECHANGE broadcast from this window's thread.
#include <windows.h>

#include <functional>
#include <string>

#include "demo/EmulatedUnit.h"

// Control ids, also used by the automation to click buttons and read values.
enum VirtualUnitControl : int {
    kVirtualPlug = 2101,
    kVirtualUnplug = 2102,
    kVirtualReplug = 2103,
    kVirtualOpenWindow = 2104,    // check box
    kVirtualSibling = 2105,       // check box
    kVirtualOtherProduct = 2106,  // check box
    kVirtualLowFreeSpace = 2107,  // check box
    kVirtualWriteProtected = 2108,   // check box
    kVirtualDriveUnreadable = 2109,  // check box
    kVirtualKeepsOldVersion = 2110,  // check box
    kVirtualValuePlugged = 2201,  // "yes", "no" or "ejected"
    kVirtualValueDrive = 2202,    // "E:"
    kVirtualValueVersion = 2203,  // the device version number, "104"
    kVirtualValueModel = 2204,    // "QVR-482TN" or "QVR-482+"
    kVirtualValueStep = 2205,     // the wizard's step, or "-"
    kVirtualValueFiles = 2206,    // the objects in the volume's root, "-" when empty
    kVirtualValueEjects = 2207,   // eject requests received
};

constexpr const wchar_t* kVirtualUnitCaption = L"Virtual QVR-482TN";
// Sent to the window: brings every shown value up to date before it returns.
constexpr UINT kVirtualMsgRefresh = WM_APP + 51;

class VirtualUnitWindow {
public:
    // `stepReader` gives the wizard's current step, or -1 while there is no wizard.
    VirtualUnitWindow(HINSTANCE instance, EmulatedUnit& unit, std::wstring unitFolder,
                      std::function<int()> stepReader);
    ~VirtualUnitWindow();
    VirtualUnitWindow(const VirtualUnitWindow&) = delete;
    VirtualUnitWindow& operator=(const VirtualUnitWindow&) = delete;

    bool Create();
    HWND Handle() const { return window_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void OnCommand(int id);
    void Broadcast(const VolumeChange& change);
    void Refresh();
    void SetValue(int id, const std::wstring& text);
    std::wstring ListVolumeRoot() const;

    HINSTANCE instance_;
    EmulatedUnit& unit_;
    std::wstring unitFolder_;
    std::function<int()> stepReader_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
};
