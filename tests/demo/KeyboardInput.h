#pragma once
// Key presses as a person gives them: real input to the foreground window, which the program's
// own message loop and dialog manager translate. Used by the demo's keyboard road and by the
// real program's keyboard road (tests/win/realroad).
#include <windows.h>

#include <functional>
#include <initializer_list>

// Keys pressed in order and released in reverse order (Alt+F4 is {VK_MENU, VK_F4}).
void PressKeys(std::initializer_list<WORD> keys);

// The window with the keyboard focus in the thread of `window`; null when that thread has none.
HWND KeyboardFocusOf(HWND window);

// Polls `done` every 50 ms until it holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs);
