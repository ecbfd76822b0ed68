#include "package/FileNameRules.h"

namespace {

wchar_t ToUpperAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c;
}

bool IsReservedDeviceName(const std::wstring& name)
{
    // Windows reserves these names whatever extension follows, and ignores trailing spaces
    // before the extension.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    for (auto& c : base) {
        c = ToUpperAscii(c);
    }
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$") {
        return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        // Windows takes COM0 and LPT0 too, and the superscript digits one to three as the
        // same devices as their plain digits.
        const wchar_t unit = base[3];
        return (unit >= L'0' && unit <= L'9') || unit == L'\u00B9' || unit == L'\u00B2' || unit == L'\u00B3';
    }
    return false;
}

}  // namespace

bool IsPlainDeviceFileName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..") {
        return false;
    }
    for (const wchar_t c : name) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
        switch (c) {
        case L'<': case L'>': case L':': case L'"': case L'/': case L'\\': case L'|': case L'?': case L'*':
            return false;
        default:
            break;
        }
    }
    if (name.back() == L'.' || name.back() == L' ') {
        return false;
    }
    return !IsReservedDeviceName(name);
}

bool FirmwareNameFitsUnitPath(const std::wstring& name)
{
    // "X:\" + name + terminator
    return 3 + name.size() + 1 <= kUnitPathBufferUnits;
}

bool DataFileNameFitsUnitPath(const std::wstring& name)
{
    // "X:\" + folder + "\" + name + terminator
    constexpr size_t folderLength = sizeof(kUnitDataFolderName) / sizeof(wchar_t) - 1;
    return 3 + folderLength + 1 + name.size() + 1 <= kUnitPathBufferUnits;
}
