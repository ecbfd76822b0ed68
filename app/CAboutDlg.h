#pragma once
// The About box of the system menu: its template only; its OK button closes it.
#include "platform/Dialog.h"
#include "res/resource.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
};
