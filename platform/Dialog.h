#pragma once
// Base of our dialogs and their message maps. A host creates the window from the dialog's
// template, attaches it, calls OnInitDialog and then hands every message to Dispatch.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/Window.h"

class CDialog {
public:
    explicit CDialog(unsigned templateId) : m_templateId(templateId) {}
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    unsigned TemplateId() const { return m_templateId; }

    // Called by the host when the window exists, before OnInitDialog.
    void AttachWindow(IWindow& window) { m_window = &window; }
    // Binds the controls (DoDataExchange). True: the dialog manager sets the focus.
    virtual bool OnInitDialog();
    // Returns true when the dialog handled the message; `result` is then its answer.
    virtual bool Dispatch(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
    // Called by the host while the window is being destroyed.
    virtual void OnWindowDestroyed() {}

protected:
    virtual void DoDataExchange() {}
    // Standard OK: data exchange, then the modal run ends with kIdOk.
    virtual void OnOK();
    virtual void OnCancel();
    IWindow& Window() const { return *m_window; }

private:
    unsigned m_templateId;
    IWindow* m_window = nullptr;
};

// A message map: a table from message, or button command, to handler.
enum class MapKind { Message, Command };

template <class Owner>
struct MessageMapEntry {
    MapKind kind;
    unsigned code;  // the message number, or the command id
    intptr_t (*invoke)(Owner& owner, uintptr_t wParam, intptr_t lParam);
};

// Calls a handler whatever its shape: (), or (wParam, lParam); returning nothing, a number or
// a handle.
template <auto Handler, class Owner>
intptr_t InvokeHandler(Owner& owner, uintptr_t wParam, intptr_t lParam)
{
    using HandlerType = decltype(Handler);
    if constexpr (std::is_invocable_v<HandlerType, Owner&, uintptr_t, intptr_t>) {
        using Result = std::invoke_result_t<HandlerType, Owner&, uintptr_t, intptr_t>;
        if constexpr (std::is_void_v<Result>) {
            std::invoke(Handler, owner, wParam, lParam);
            return 0;
        } else if constexpr (std::is_pointer_v<Result>) {
            return reinterpret_cast<intptr_t>(std::invoke(Handler, owner, wParam, lParam));
        } else {
            return static_cast<intptr_t>(std::invoke(Handler, owner, wParam, lParam));
        }
    } else {
        using Result = std::invoke_result_t<HandlerType, Owner&>;
        if constexpr (std::is_void_v<Result>) {
            std::invoke(Handler, owner);
            return 0;
        } else if constexpr (std::is_pointer_v<Result>) {
            return reinterpret_cast<intptr_t>(std::invoke(Handler, owner));
        } else {
            return static_cast<intptr_t>(std::invoke(Handler, owner));
        }
    }
}

// Finds the first entry for the message; a command entry matches a button's click command.
template <class Owner, size_t N>
bool DispatchThroughMap(const MessageMapEntry<Owner> (&map)[N], Owner& owner, unsigned message, uintptr_t wParam,
                        intptr_t lParam, intptr_t& result)
{
    for (const MessageMapEntry<Owner>& entry : map) {
        bool matches = false;
        if (entry.kind == MapKind::Message) {
            matches = entry.code == message;
        } else {
            matches = message == kMsgCommand && (wParam & 0xFFFFu) == entry.code &&
                      ((wParam >> 16) & 0xFFFFu) == kButtonClicked;
        }
        if (matches) {
            result = entry.invoke(owner, wParam, lParam);
            return true;
        }
    }
    return false;
}

#define QVR_ON_MESSAGE(message, Class, handler) \
    MessageMapEntry<Class> { MapKind::Message, message, &InvokeHandler<&Class::handler, Class> }
#define QVR_ON_COMMAND(id, Class, handler) \
    MessageMapEntry<Class> { MapKind::Command, static_cast<unsigned>(id), &InvokeHandler<&Class::handler, Class> }
