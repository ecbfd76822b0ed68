#include "app/CQVR207App.h"

#include "app/CQVR207Dlg.h"

bool CQVR207App::InitInstance()
{
    m_host.InitializeCommonControls(kCommonControlClasses);
    m_host.SetRegistryKeyName(kRegistryKeyName);
    CQVR207Dlg dialog(m_host, m_services);
    // Both ways the wizard ends (Exit confirmed, another product met) lead to the same end;
    // the log tells them apart for support (2 Exit confirmed, 1 another product met).
    const int result = m_host.DoModal(dialog);
    m_leftAThreadRunning = dialog.ReleaseWorkers();
    dialog.LogEnd(result);
    return false;
}
