// Program entry. Windows DLLs are loaded from the system folder only, so nothing placed
// beside the program in a downloads folder is ever loaded in their place.
#include <windows.h>
#include <commctrl.h>

#include "res/resource.h"

namespace {
INT_PTR CALLBACK BootstrapDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_QVR207_DIALOG), nullptr, BootstrapDialogProc, 0);
    return 0;
}
