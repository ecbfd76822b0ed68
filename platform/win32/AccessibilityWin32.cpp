#include "platform/win32/AccessibilityWin32.h"

#include "platform/win32/ProcessStartup.h"

namespace {

// The identifiers as Windows documents them (oleacc.h, UIAutomationCoreApi.h); ours, so that
// no GUID library of the toolchain is needed.
const GUID kClsidAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
const GUID kIidAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
const GUID kPropIdAccName = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
const GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kLiveSettingPolite = 1;

// UI Automation's notification event, looked up at run time: uiautomationcore.dll exports
// UiaRaiseNotificationEvent from Windows 10 1709 on. The provider and the texts are passed as
// the system gives them (IRawElementProviderSimple*, BSTR); we only hand them on.
enum : int { kNotificationKindOther = 4, kNotificationProcessingImportantMostRecent = 1 };
using HostProviderFromHwndFunction = HRESULT(WINAPI*)(HWND, IUnknown**);
using RaiseNotificationEventFunction = HRESULT(WINAPI*)(IUnknown*, int, int, BSTR, BSTR);
using SysAllocStringFunction = BSTR(WINAPI*)(const OLECHAR*);
using SysFreeStringFunction = void(WINAPI*)(BSTR);

// The functions, looked up once. The DLLs are never freed: uiautomationcore.dll, once it has
// handed out a provider, keeps objects and threads of its own, and a static destructor would
// free it at the process's end, after the program's CoUninitialize, under them. The struct has
// no destructor, so nothing runs for it at the end; the system unloads the DLLs with the process.
struct NotificationApi {
    HostProviderFromHwndFunction hostProvider = nullptr;
    RaiseNotificationEventFunction raise = nullptr;
    SysAllocStringFunction allocString = nullptr;
    SysFreeStringFunction freeString = nullptr;

    bool Complete() const
    {
        return hostProvider != nullptr && raise != nullptr && allocString != nullptr && freeString != nullptr;
    }
};

const NotificationApi& Notifications()
{
    static const NotificationApi api = [] {
        NotificationApi loaded;
        const HMODULE automation = LoadSystemLibrary(L"uiautomationcore.dll");
        const HMODULE oleAutomation = LoadSystemLibrary(L"oleaut32.dll");
        loaded.hostProvider = ResolveFunction<HostProviderFromHwndFunction>(automation, "UiaHostProviderFromHwnd");
        loaded.raise = ResolveFunction<RaiseNotificationEventFunction>(automation, "UiaRaiseNotificationEvent");
        loaded.allocString = ResolveFunction<SysAllocStringFunction>(oleAutomation, "SysAllocString");
        loaded.freeString = ResolveFunction<SysFreeStringFunction>(oleAutomation, "SysFreeString");
        return loaded;
    }();
    return api;
}

}  // namespace

AccessibleAnnotationsWin32::~AccessibleAnnotationsWin32()
{
    ClearAll();
    if (m_services != nullptr) {
        m_services->Release();
    }
}

IAccPropServices* AccessibleAnnotationsWin32::Services()
{
    if (!m_triedServices) {
        m_triedServices = true;
        void* services = nullptr;
        if (SUCCEEDED(CoCreateInstance(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIidAccPropServices,
                                       &services))) {
            m_services = static_cast<IAccPropServices*>(services);
        }
    }
    return m_services;
}

void AccessibleAnnotationsWin32::Remember(HWND control, const GUID& property)
{
    for (const Annotation& made : m_made) {
        if (made.control == control && IsEqualGUID(made.property, property)) {
            return;
        }
    }
    m_made.push_back(Annotation{control, property});
}

bool AccessibleAnnotationsWin32::SetName(HWND control, const std::wstring& name)
{
    IAccPropServices* services = Services();
    if (services == nullptr || control == nullptr) {
        return false;
    }
    if (FAILED(services->SetHwndPropStr(control, OBJID_CLIENT, CHILDID_SELF, kPropIdAccName, name.c_str()))) {
        return false;
    }
    Remember(control, kPropIdAccName);
    return true;
}

bool AccessibleAnnotationsWin32::SetPoliteLiveRegion(HWND control)
{
    IAccPropServices* services = Services();
    if (services == nullptr || control == nullptr) {
        return false;
    }
    VARIANT value{};
    value.vt = VT_I4;
    value.lVal = kLiveSettingPolite;
    if (FAILED(services->SetHwndProp(control, OBJID_CLIENT, CHILDID_SELF, kLiveSettingProperty, value))) {
        return false;
    }
    Remember(control, kLiveSettingProperty);
    return true;
}

void AccessibleAnnotationsWin32::ClearAll()
{
    if (m_services != nullptr) {
        for (const Annotation& made : m_made) {
            MSAAPROPID property = made.property;
            m_services->ClearHwndProps(made.control, OBJID_CLIENT, CHILDID_SELF, &property, 1);
        }
    }
    m_made.clear();
}

HWND AddHiddenLabel(HWND control, const std::wstring& text)
{
    const HWND dialog = GetParent(control);
    if (dialog == nullptr) {
        return nullptr;
    }
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    // Not visible, no tab stop, no group: the dialog manager passes over it; SS_NOPREFIX so
    // that no character of the name becomes an access key.
    const HWND label = CreateWindowExW(0, L"Static", text.c_str(), WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(-1)), instance, nullptr);
    if (label == nullptr) {
        return nullptr;
    }
    const HWND before = GetWindow(control, GW_HWNDPREV);
    SetWindowPos(label, before != nullptr ? before : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    return label;
}

bool RaiseNotificationEvent(HWND element, const std::wstring& text)
{
    const NotificationApi& api = Notifications();
    if (!api.Complete() || element == nullptr) {
        return false;
    }
    IUnknown* provider = nullptr;
    if (FAILED(api.hostProvider(element, &provider)) || provider == nullptr) {
        return false;
    }
    BSTR display = api.allocString(text.c_str());
    BSTR activity = api.allocString(L"QVR482TN.Page");
    const bool raised = display != nullptr && activity != nullptr &&
                        SUCCEEDED(api.raise(provider, kNotificationKindOther, kNotificationProcessingImportantMostRecent,
                                            display, activity));
    api.freeString(display);
    api.freeString(activity);
    provider->Release();
    return raised;
}

void PageAnnouncerWin32::AddTextBox(HWND textBox, const std::wstring& name)
{
    m_boxes.push_back(TextBox{textBox, AddHiddenLabel(textBox, name), name, false});
    m_annotations.SetName(textBox, name);
    m_annotations.SetPoliteLiveRegion(textBox);
}

void PageAnnouncerWin32::Name(TextBox& textBox, const std::wstring& name)
{
    if (textBox.label != nullptr) {
        SetWindowTextW(textBox.label, name.c_str());
    }
    m_annotations.SetName(textBox.box, name);
}

PageAnnouncement PageAnnouncerWin32::Announce(HWND textBox, const std::wstring& text)
{
    if (m_notifications && RaiseNotificationEvent(textBox, text)) {
        return PageAnnouncement::Notification;
    }
    // The reader asks for the region's name when it gets the event, from its own process and
    // later than this call: the name is the page's text before the event leaves, and stays so.
    for (TextBox& box : m_boxes) {
        if (box.box == textBox) {
            Name(box, text);
            box.lent = true;
        }
    }
    NotifyWinEvent(kEventLiveRegionChanged, textBox, OBJID_CLIENT, CHILDID_SELF);
    return PageAnnouncement::LiveRegionEvent;
}

void PageAnnouncerWin32::RestoreNames()
{
    for (TextBox& box : m_boxes) {
        if (box.lent) {
            Name(box, box.name);
            box.lent = false;
        }
    }
}

bool PageAnnouncerWin32::NamesLent() const
{
    for (const TextBox& box : m_boxes) {
        if (box.lent) {
            return true;
        }
    }
    return false;
}
