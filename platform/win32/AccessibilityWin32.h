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

// UI Automation's notification event on `element` carrying `text`, where the system has it
// (uiautomationcore.dll exports UiaRaiseNotificationEvent from Windows 10 1709 on). False where
// it has not or the event could not be raised. The DLL, loaded with the first call, stays
// loaded until the process ends.
bool RaiseNotificationEvent(HWND element, const std::wstring& text);

// The text boxes of one window that show its pages, and the announcement of each page.
//
// Each text box has a name of its own (説明, メッセージ): a hidden label before it, which the
// edit proxy names it by, and the same name by annotation. A page is announced with UI
// Automation's notification event where the system has it (Windows 10 1709 and later);
// elsewhere with EVENT_OBJECT_LIVEREGIONCHANGED on the text box, a polite live region, which
// the proxies turn into a UI Automation live-region event (Windows 8 and later) and every
// WinEvent hook receives (Windows 7 too). A reader speaks a live region by its name, so for
// that event the text box is lent the page's text as its name (label and annotation) before
// the event is raised; it keeps it until RestoreNames, which the window calls once readers
// have had the event (a few seconds later, or as soon as the owner moves into a text box).
// One of the two events, never both, so a reader that listens to both speaks the page once.
class PageAnnouncerWin32 {
public:
    // `notifications` false: the live-region event even where the system has the notification
    // event (the tests take that road on every Windows).
    explicit PageAnnouncerWin32(AccessibleAnnotationsWin32& annotations, bool notifications = true)
        : m_annotations(annotations), m_notifications(notifications)
    {
    }

    // Names `textBox` `name` (hidden label and annotation) and makes it a polite live region.
    void AddTextBox(HWND textBox, const std::wstring& name);
    // Tells screen readers that `textBox` now shows a page with text `text`.
    PageAnnouncement Announce(HWND textBox, const std::wstring& text);
    // Every text box lent a page's text as its name gets its own name back.
    void RestoreNames();
    // Whether a text box holds a lent name.
    bool NamesLent() const;

private:
    struct TextBox {
        HWND box;
        HWND label;
        std::wstring name;
        bool lent;
    };
    void Name(TextBox& textBox, const std::wstring& name);

    AccessibleAnnotationsWin32& m_annotations;
    bool m_notifications;
    std::vector<TextBox> m_boxes;
};
