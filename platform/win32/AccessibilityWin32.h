#pragma once
// What screen readers get from the wizard's window beyond what the system's accessibility
// proxies of the standard controls give by themselves (buttons named by their text, a text
// box's content as its value): names for the text boxes and the picture, which have no label
// of their own, the text boxes as live regions, and one announcement of each page.
#include <windows.h>
#include <oleacc.h>

#include <string>
#include <vector>

// Dynamic annotation (IAccPropServices) of a window's controls, cleared when this object
// goes. Without COM on the thread, or where the system refuses a property, the controls keep
// what the proxies give.
class AccessibleAnnotationsWin32 {
public:
    AccessibleAnnotationsWin32() = default;
    ~AccessibleAnnotationsWin32();
    AccessibleAnnotationsWin32(const AccessibleAnnotationsWin32&) = delete;
    AccessibleAnnotationsWin32& operator=(const AccessibleAnnotationsWin32&) = delete;

    // The accessible name of `control`.
    bool SetName(HWND control, const std::wstring& name);
    // `control` as a polite live region (Windows 8 and later know the property).
    bool SetPoliteLiveRegion(HWND control);
    // Removes every annotation made; called while the controls still exist.
    void ClearAll();

private:
    IAccPropServices* Services();
    void Remember(HWND control, const GUID& property);

    IAccPropServices* m_services = nullptr;
    bool m_triedServices = false;
    struct Annotation {
        HWND control;
        GUID property;
    };
    std::vector<Annotation> m_made;
};

// Puts a hidden static text holding `text` right before `control` in the window order: the
// system's proxy of an edit control takes the static before it as the control's label, and
// so its name. The label is a child of the same dialog and goes with it.
HWND AddHiddenLabel(HWND control, const std::wstring& text);

// EVENT_OBJECT_LIVEREGIONCHANGED, which the headers declare only for Windows 8 and later; the
// number goes to every WinEvent hook on Windows 7 as well.
constexpr DWORD kEventLiveRegionChanged = 0x8019;

enum class PageAnnouncement { None, Notification, LiveRegionEvent };

// Tells screen readers that `textBox` now shows a new page, with its text `text`: UI
// Automation's notification event where the system has it (Windows 10 1709 and later), else
// EVENT_OBJECT_LIVEREGIONCHANGED on the text box, which the proxies turn into a UI Automation
// live-region event (Windows 8 and later) and every WinEvent hook receives (Windows 7 too).
// One of the two, never both, so a reader that listens to both speaks the page once.
PageAnnouncement AnnouncePage(HWND textBox, const std::wstring& text);
