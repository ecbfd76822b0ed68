#pragma once
// Key presses as a person gives them: real input to the foreground window, which the program's
// own message loop and dialog manager translate. Used by the demo's keyboard road and by the
// real program's keyboard road (tests/win/realroad).
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>

// Keys pressed in order and released in reverse order (Alt+F4 is {VK_MENU, VK_F4}).
void PressKeys(std::initializer_list<WORD> keys);

// The window with the keyboard focus in the thread of `window`; null when that thread has none.
HWND KeyboardFocusOf(HWND window);

// Polls `done` every 50 ms until it holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs);

// For a failure message: the foreground window, and the active and focused windows of the
// thread of `window`, each with its class and control id, and whether `window` is enabled.
std::string ActivationReport(HWND window);

// Waits until `window` is the foreground window and a window of its thread has the focus, at most
// `timeoutMs`. When a window on top of it goes (a message box, the About box), Windows gives the
// activation back to its owner. Under Wine on a display without a window manager, winex11 may
// instead handle a focus event of that change late and make the desktop window (#32769) the
// foreground one, no window of the program active ("lost focus, setting fg to desktop"); then
// nothing activates the window again however long one waits, and no program can prevent it.
// When no window at all has been active for `graceMs`, this does what a person would, clicking
// the window (SetForegroundWindow), says so on the standard output with `where`, and waits on:
// the focus on one of its controls is still the program's own doing (its dialog manager's).
bool WaitForKeysBack(HWND window, DWORD timeoutMs, DWORD graceMs, const char* where);
