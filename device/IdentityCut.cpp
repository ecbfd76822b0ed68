#include "device/IdentityCut.h"

namespace {

struct ProductTexts {
    std::wstring_view marker;
    std::wstring_view target;
    std::wstring_view sibling;
};

// Volume interface paths spell the field "Prod_"; instance identifiers are upper case.
constexpr ProductTexts kChildTexts{L"Prod_", L"Prod_QVR-482TN", L"Prod_QVR-482+"};
constexpr ProductTexts kGrandchildTexts{L"PROD_", L"PROD_QVR-482TN", L"PROD_QVR-482+"};

wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

bool NextPiece(std::wstring_view text, size_t& position, wchar_t separator, std::wstring_view& piece)
{
    while (position < text.size() && text[position] == separator) {
        ++position;
    }
    if (position >= text.size()) {
        return false;
    }
    size_t end = text.find(separator, position);
    if (end == std::wstring_view::npos) {
        end = text.size();
    }
    piece = text.substr(position, end - position);
    position = end < text.size() ? end + 1 : end;
    return true;
}

bool CutIdentity(std::wstring_view source, IdentityLayout layout, std::wstring& modelCode,
                 std::wstring& versionText)
{
    const ProductTexts& texts = layout == IdentityLayout::Child ? kChildTexts : kGrandchildTexts;
    versionText.clear();
    modelCode = L"1";

    const size_t at = source.find(texts.marker);
    if (at == std::wstring_view::npos) {
        return false;
    }
    const std::wstring_view fromMarker = source.substr(at);
    size_t position = 0;
    std::wstring_view product;
    NextPiece(fromMarker, position, L'&', product);  // begins with the marker, so never empty
    if (product == texts.target) {
        modelCode = L"3";
    } else if (product == texts.sibling) {
        modelCode = L"2";
    }

    std::wstring_view revisionField;
    if (!NextPiece(fromMarker, position, L'&', revisionField)) {
        return true;
    }
    // The revision field runs into the serial text behind "#"; only the part before it counts.
    size_t revisionPosition = 0;
    std::wstring_view revision;
    if (!NextPiece(revisionField, revisionPosition, L'#', revision)) {
        return true;
    }
    // "Rev_0105": the name before "_" is skipped, the piece after it is the version text.
    size_t namePosition = 0;
    std::wstring_view name;
    std::wstring_view version;
    if (!NextPiece(revision, namePosition, L'_', name) || !NextPiece(revision, namePosition, L'_', version)) {
        return true;
    }
    versionText.assign(version.substr(0, kVersionTextMaxUnits));
    return true;
}

bool VolumeNamesMatch(std::wstring_view driveVolumeName, std::wstring_view deviceVolumeName)
{
    if (deviceVolumeName.size() < driveVolumeName.size()) {
        return false;
    }
    for (size_t i = 0; i < driveVolumeName.size(); ++i) {
        if (FoldAscii(driveVolumeName[i]) != FoldAscii(deviceVolumeName[i])) {
            return false;
        }
    }
    return true;
}
