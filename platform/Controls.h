#pragma once
// Small control objects bound to a control of a dialog window by id, so that handler code
// talks to "the Next button" rather than to window ids.
#include <string>

#include "platform/Window.h"

class CControl {
public:
    // Binds the object to control `id` of `window` (the dialog's data exchange).
    void Attach(IWindow& window, int id)
    {
        m_window = &window;
        m_id = id;
    }
    int Id() const { return m_id; }
    void Show(bool show) { m_window->ShowControl(m_id, show); }
    void Enable(bool enable) { m_window->EnableControl(m_id, enable); }
    void SetText(const std::wstring& text) { m_window->SetControlText(m_id, text); }

protected:
    IWindow* m_window = nullptr;
    int m_id = 0;
};

class CEdit : public CControl {};

class CButton : public CControl {
public:
    bool IsChecked() const { return m_window->IsButtonChecked(m_id); }
};

class CStatic : public CControl {
public:
    // Loads the bitmap from the resources and shows it as the control's image.
    void SetBitmapResource(unsigned bitmapId) { m_window->SetControlBitmap(m_id, bitmapId); }
};
