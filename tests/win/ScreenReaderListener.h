#pragma once
// What a screen reader gets from another program's window: an object's name, role, value and
// state through IAccessible, and the announcements (EVENT_OBJECT_LIVEREGIONCHANGED) it raises,
// seen by a WinEvent hook with what the object they name gave at that moment.
#include <windows.h>
#include <oleacc.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/AccessibilityWin32.h"
#include "platform/win32/AutoPlayTableWin32.h"  // ComApartment

// IAccessible's interface id, as oleacc.h documents it (ours: the GUID libraries of the
// toolchain define it twice).
const IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline std::wstring Taken(BSTR text)
{
    std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

// What a screen reader gets for one object.
struct Accessible {
    bool found = false;
    std::wstring name;
    std::wstring value;
    long role = 0;
    long state = 0;
};

inline Accessible Read(IAccessible* object, long child)
{
    Accessible out;
    if (object == nullptr) {
        return out;
    }
    out.found = true;
    VARIANT id{};
    id.vt = VT_I4;
    id.lVal = child;
    BSTR text = nullptr;
    if (object->get_accName(id, &text) == S_OK) {
        out.name = Taken(text);
    }
    text = nullptr;
    if (object->get_accValue(id, &text) == S_OK) {
        out.value = Taken(text);
    }
    VARIANT role{};
    if (SUCCEEDED(object->get_accRole(id, &role)) && role.vt == VT_I4) {
        out.role = role.lVal;
    }
    VARIANT state{};
    if (SUCCEEDED(object->get_accState(id, &state)) && state.vt == VT_I4) {
        out.state = state.lVal;
    }
    return out;
}

inline Accessible ReadControl(HWND control)
{
    void* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible, &object)) ||
        object == nullptr) {
        return Accessible{};
    }
    auto* accessible = static_cast<IAccessible*>(object);
    Accessible out = Read(accessible, CHILDID_SELF);
    accessible->Release();
    return out;
}

// Whether `object`'s name is `text`, as a reader finds a live region's name at its announcement.
// Wine's edit proxy reads the label that names a text box into 1024 characters: of a longer
// text (the terms) it gives the first 1023.
inline bool NamedByText(const Accessible& object, const std::wstring& text)
{
    const size_t proxyNameLength = 1023;
    return object.name == text || (text.size() > proxyNameLength && object.name == text.substr(0, proxyNameLength));
}

// One announcement as the hook saw it: the window the event named, and what the object it
// names gave at that moment.
struct Announcement {
    HWND dialog;  // the window holding the control the event names
    int controlId;
    Accessible object;
};

// A WinEvent hook on one process (0: every process), out of context, on a thread of its own with its own message
// loop (the system calls an out-of-context hook through the hooking thread's messages).
class AnnouncementListener {
public:
    explicit AnnouncementListener(DWORD processId) : m_processId(processId)
    {
        m_thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready.wait(lock, [this] { return m_started; });
    }
    ~AnnouncementListener()
    {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    AnnouncementListener(const AnnouncementListener&) = delete;
    AnnouncementListener& operator=(const AnnouncementListener&) = delete;

    bool Hooked() const { return m_hooked; }
    std::vector<Announcement> Seen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen.size();
    }

private:
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG objectId, LONG childId, DWORD, DWORD)
    {
        if (s_current == nullptr || event != kEventLiveRegionChanged) {
            return;
        }
        Announcement seen{GetParent(window), GetDlgCtrlID(window), Accessible{}};
        IAccessible* object = nullptr;
        VARIANT child{};
        if (SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(objectId), static_cast<DWORD>(childId),
                                                &object, &child)) &&
            object != nullptr) {
            seen.object = Read(object, child.vt == VT_I4 ? child.lVal : CHILDID_SELF);
            object->Release();
        }
        std::lock_guard<std::mutex> lock(s_current->m_lock);
        s_current->m_seen.push_back(seen);
    }

    void Run()
    {
        ComApartment com;
        s_current = this;
        const HWINEVENTHOOK hook = SetWinEventHook(kEventLiveRegionChanged, kEventLiveRegionChanged,
                                                   nullptr, OnEvent, m_processId, 0, WINEVENT_OUTOFCONTEXT);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_threadId = GetCurrentThreadId();
            m_hooked = hook != nullptr;
            m_started = true;
        }
        m_ready.notify_all();
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        if (hook != nullptr) {
            UnhookWinEvent(hook);
        }
        s_current = nullptr;
    }

    static inline AnnouncementListener* s_current = nullptr;
    DWORD m_processId;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_ready;
    bool m_started = false;
    bool m_hooked = false;
    DWORD m_threadId = 0;
    std::vector<Announcement> m_seen;
};


