#pragma once
// The wizard's picture as the screen shows it, compared with the drawings it may show. The roads
// judge the picture by its pixels rather than by the handle the control holds: a page that sets
// the wrong bitmap, none, or hides the control shows the wrong pixels.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace realroad {

// 0x00RRGGBB pixels, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
};

// A bitmap file of 8 (with its palette), 24 or 32 bits per pixel, uncompressed; false for any
// other file.
bool LoadBitmapFile(const std::wstring& path, Pixels& pixels);

// What the screen shows in the client area of `window`.
bool CaptureClientArea(HWND window, Pixels& pixels);

// The share of the drawing's visible pixels that `shown` holds exactly where a control of its size
// shows the drawing at its own size and centred (searched a few pixels around the centre, since
// how the halves are rounded is the system's); 0 when nothing overlaps.
double DrawingMatch(const Pixels& shown, const Pixels& drawing);

}  // namespace realroad
