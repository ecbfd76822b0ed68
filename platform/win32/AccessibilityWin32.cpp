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

class NotificationService {
public:
    NotificationService()
    {
        m_automation = LoadSystemLibrary(L"uiautomationcore.dll");
        m_oleAutomation = LoadSystemLibrary(L"oleaut32.dll");
        m_hostProvider = ResolveFunction<HostProviderFromHwndFunction>(m_automation, "UiaHostProviderFromHwnd");
        m_raise = ResolveFunction<RaiseNotificationEventFunction>(m_automation, "UiaRaiseNotificationEvent");
        m_allocString = ResolveFunction<SysAllocStringFunction>(m_oleAutomation, "SysAllocString");
        m_freeString = ResolveFunction<SysFreeStringFunction>(m_oleAutomation, "SysFreeString");
    }
    ~NotificationService()
    {
        if (m_automation != nullptr) {
            FreeLibrary(m_automation);
        }
        if (m_oleAutomation != nullptr) {
            FreeLibrary(m_oleAutomation);
        }
    }
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    bool Raise(HWND element, const std::wstring& text)
    {
        if (m_hostProvider == nullptr || m_raise == nullptr || m_allocString == nullptr || m_freeString == nullptr) {
            return false;
        }
        IUnknown* provider = nullptr;
        if (FAILED(m_hostProvider(element, &provider)) || provider == nullptr) {
            return false;
        }
        BSTR display = m_allocString(text.c_str());
        BSTR activity = m_allocString(L"QVR482TN.Page");
        const bool raised = display != nullptr && activity != nullptr &&
                            SUCCEEDED(m_raise(provider, kNotificationKindOther,
                                              kNotificationProcessingImportantMostRecent, display, activity));
        m_freeString(display);
        m_freeString(activity);
        provider->Release();
        return raised;
    }

private:
    HMODULE m_automation = nullptr;
    HMODULE m_oleAutomation = nullptr;
    HostProviderFromHwndFunction m_hostProvider = nullptr;
    RaiseNotificationEventFunction m_raise = nullptr;
    SysAllocStringFunction m_allocString = nullptr;
    SysFreeStringFunction m_freeString = nullptr;
};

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

PageAnnouncement AnnouncePage(HWND textBox, const std::wstring& text)
{
    static NotificationService notifications;
    if (notifications.Raise(textBox, text)) {
        return PageAnnouncement::Notification;
    }
    NotifyWinEvent(kEventLiveRegionChanged, textBox, OBJID_CLIENT, CHILDID_SELF);
    return PageAnnouncement::LiveRegionEvent;
}
