// The dialog host's pictures across a DPI change, on a real dialog from the program's own
// template: WM_DPICHANGED loads the picture again for the window's DPI and releases the
// bitmap it replaces. (Wine has one DPI for all monitors, so the DPI itself stays; the swap
// to another drawing at another DPI is what the demo's DPI tests see at each scale.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Dialog.h"
#include "platform/win32/DialogHostWin32.h"
#include "res/resource.h"

namespace {

// The built program, from QVR_BUILD_DIR as CTest gives it (a host path, reached through Z:).
std::wstring ProgramPath()
{
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QVR_BUILD_DIR", value, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring();
    }
    std::wstring path(value, length);
    if (path[0] == L'/') {
        path = L"Z:" + path;
    }
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path + L"\\QVR482TN_bare.exe";
}

struct PictureFacts {
    HBITMAP shown = nullptr;
    int width = 0;
};

PictureFacts ShownPicture(HWND dialog)
{
    PictureFacts facts;
    facts.shown = reinterpret_cast<HBITMAP>(SendDlgItemMessageW(dialog, IDC_PICTURE, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP bitmap{};
    if (facts.shown != nullptr && GetObjectW(facts.shown, sizeof(bitmap), &bitmap) == sizeof(bitmap)) {
        facts.width = bitmap.bmWidth;
    }
    return facts;
}

// The wizard's template with the connect picture, put through a DPI change before it shows.
class PictureDialog : public CDialog {
public:
    PictureDialog() : CDialog(IDD_QVR207_DIALOG) {}

    bool OnInitDialog() override
    {
        CDialog::OnInitDialog();
        auto* window = static_cast<HWND>(Window().Handle());
        Window().SetControlBitmap(IDC_PICTURE, IDB_CONNECT);
        before = ShownPicture(window);
        RECT suggested{};
        GetWindowRect(window, &suggested);
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        after = ShownPicture(window);
        BITMAP old{};
        beforeReleased = GetObjectW(before.shown, sizeof(old), &old) == 0;
        Window().EndModal(kIdOk);
        return true;
    }

    PictureFacts before;
    PictureFacts after;
    bool beforeReleased = false;
};

TEST(DialogHostDpi, DpiChangeLoadsThePictureAgainAndReleasesTheOldOne)
{
    const std::wstring program = ProgramPath();
    if (program.empty()) {
        GTEST_SKIP() << "QVR_BUILD_DIR is not set: no built program to take the template from";
    }
    HMODULE resources = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(resources, nullptr);
    {
        PictureDialog dialog;
        DialogHostWin32 host(resources);
        EXPECT_EQ(host.DoModal(dialog), kIdOk);
        // This process is not DPI aware: the window counts as 96 DPI, which is bitmap 141.
        EXPECT_EQ(dialog.before.width, 430);
        EXPECT_NE(dialog.after.shown, nullptr);
        EXPECT_NE(dialog.after.shown, dialog.before.shown) << "the picture was not loaded again";
        EXPECT_EQ(dialog.after.width, 430);
        EXPECT_TRUE(dialog.beforeReleased) << "the replaced bitmap was not released";
    }
    FreeLibrary(resources);
}

}  // namespace
