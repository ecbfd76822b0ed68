#pragma once
// The DPI a dialog window is laid out for. Windows 10 1703 and later lay a per-monitor v2
// dialog out again, fonts included, when it moves to a monitor of another scale, so such a
// window's own DPI counts. Everywhere else (Windows 7 to 8.1, Windows 10 before 1703, and a
// window in any other awareness mode) dialogs keep the system DPI for their whole life.
// The Windows 10 functions are looked up at run time: the program starts on Windows 7 SP1.
#include <windows.h>

unsigned WindowLayoutDpi(HWND window);
