#include "platform/Dialog.h"

bool CDialog::OnInitDialog()
{
    DoDataExchange();
    return true;
}

bool CDialog::Dispatch(unsigned message, uintptr_t wParam, intptr_t, intptr_t& result)
{
    if (message != kMsgCommand || ((wParam >> 16) & 0xFFFFu) != kButtonClicked) {
        return false;
    }
    const auto id = static_cast<int>(wParam & 0xFFFFu);
    if (id == kIdOk) {
        OnOK();
    } else if (id == kIdCancel) {
        OnCancel();
    } else {
        return false;
    }
    result = 0;
    return true;
}

void CDialog::OnOK()
{
    DoDataExchange();
    Window().EndModal(kIdOk);
}

void CDialog::OnCancel()
{
    Window().EndModal(kIdCancel);
}
