#include "platform/win32/WizardFieldPieces.h"

WizardFieldPieces::WizardFieldPieces(const std::wstring& wizardName, IDeviceServices& drives)
    : m_lock(wizardName), m_autoPlay(drives, m_table), m_autoPlayMessage(QueryCancelAutoPlayMessage())
{
}

WizardFieldPieces::~WizardFieldPieces()
{
    m_autoPlay.Stop();
}

void WizardFieldPieces::OnWizardWindowCreated(HWND window)
{
    m_lock.MarkWindow(window);
    m_autoPlay.Start();
}

bool WizardFieldPieces::OnWizardWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result)
{
    if (m_autoPlayMessage == 0 || message != m_autoPlayMessage) {
        return false;
    }
    result = static_cast<LRESULT>(m_autoPlay.QueryCancelAutoPlay());
    return true;
}

void WizardFieldPieces::OnWizardWindowDestroyed(HWND window)
{
    m_autoPlay.Stop();
    m_lock.UnmarkWindow(window);
}
