#include "PictureOnScreen.h"

#include <algorithm>
#include <cstring>

namespace realroad {

namespace {

std::vector<unsigned char> ReadFileBytes(const std::wstring& path)
{
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    unsigned char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    CloseHandle(file);
    return bytes;
}

uint32_t Le32(const std::vector<unsigned char>& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

uint16_t Le16(const std::vector<unsigned char>& bytes, size_t at)
{
    uint16_t value = 0;
    std::memcpy(&value, &bytes[at], 2);
    return value;
}

}  // namespace

bool LoadBitmapFile(const std::wstring& path, Pixels& pixels)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        return false;
    }
    const uint32_t dataOffset = Le32(bytes, 10);
    const uint32_t headerSize = Le32(bytes, 14);
    const int32_t width = static_cast<int32_t>(Le32(bytes, 18));
    const int32_t rawHeight = static_cast<int32_t>(Le32(bytes, 22));
    const uint16_t bitsPerPixel = Le16(bytes, 28);
    const uint32_t compression = Le32(bytes, 30);
    uint32_t colours = Le32(bytes, 46);
    if (width <= 0 || rawHeight == 0 || compression != BI_RGB ||
        (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
        return false;
    }
    const bool bottomUp = rawHeight > 0;
    const int height = bottomUp ? rawHeight : -rawHeight;
    const size_t stride = (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
    if (dataOffset + stride * height > bytes.size()) {
        return false;
    }
    std::vector<uint32_t> palette;
    if (bitsPerPixel == 8) {
        colours = colours == 0 ? 256 : colours;
        const size_t paletteAt = 14 + headerSize;
        if (paletteAt + colours * 4 > dataOffset) {
            return false;
        }
        for (uint32_t k = 0; k < colours; ++k) {
            palette.push_back(Le32(bytes, paletteAt + k * 4) & 0xFFFFFF);
        }
    }
    pixels.width = width;
    pixels.height = height;
    pixels.rgb.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = &bytes[dataOffset + stride * (bottomUp ? height - 1 - y : y)];
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            if (bitsPerPixel == 8) {
                if (row[x] >= palette.size()) {
                    return false;
                }
                value = palette[row[x]];
            } else {
                const unsigned char* p = row + x * (bitsPerPixel / 8);
                value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16;
            }
            pixels.rgb[static_cast<size_t>(y) * width + x] = value;
        }
    }
    return true;
}

bool CaptureClientArea(HWND window, Pixels& pixels)
{
    RECT client{};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) {
        return false;
    }
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const int width = client.right;
    const int height = client.bottom;
    HDC screen = GetDC(nullptr);
    if (!screen) {
        return false;
    }
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool done = false;
    if (memory && section) {
        HGDIOBJ old = SelectObject(memory, section);
        done = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != FALSE;
        GdiFlush();
        if (done) {
            pixels.width = width;
            pixels.height = height;
            pixels.rgb.assign(static_cast<const uint32_t*>(bits),
                              static_cast<const uint32_t*>(bits) + static_cast<size_t>(width) * height);
            for (uint32_t& value : pixels.rgb) {
                value &= 0xFFFFFF;
            }
        }
        SelectObject(memory, old);
    }
    if (section) {
        DeleteObject(section);
    }
    if (memory) {
        DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    return done;
}

double DrawingMatch(const Pixels& shown, const Pixels& drawing)
{
    constexpr int kSlack = 3;
    const int centreX = (shown.width - drawing.width) / 2;
    const int centreY = (shown.height - drawing.height) / 2;
    double best = 0;
    for (int dy = -kSlack; dy <= kSlack; ++dy) {
        for (int dx = -kSlack; dx <= kSlack; ++dx) {
            // The drawing's pixel (x, y) lands on the control's (x + left, y + top).
            const int left = centreX + dx;
            const int top = centreY + dy;
            const int x0 = std::max(0, -left);
            const int y0 = std::max(0, -top);
            const int x1 = std::min(drawing.width, shown.width - left);
            const int y1 = std::min(drawing.height, shown.height - top);
            if (x1 <= x0 || y1 <= y0) {
                continue;
            }
            size_t same = 0;
            for (int y = y0; y < y1; ++y) {
                const uint32_t* want = &drawing.rgb[static_cast<size_t>(y) * drawing.width];
                const uint32_t* have = &shown.rgb[static_cast<size_t>(y + top) * shown.width + left];
                for (int x = x0; x < x1; ++x) {
                    same += want[x] == have[x];
                }
            }
            best = std::max(best, static_cast<double>(same) / (static_cast<double>(x1 - x0) * (y1 - y0)));
        }
    }
    return best;
}

}  // namespace realroad
