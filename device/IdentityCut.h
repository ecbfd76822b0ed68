#pragma once
// Text work of the locator on identifiers and interface paths. These texts come from the
// device and the system, so every routine here takes any text, of any length, and never
// reads outside it. Nothing keeps state between calls: safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>

// Where the identity is read from: the child layout reads the volume interface path with the
// marker "Prod_"; the grandchild layout reads the storage node's instance identifier with "PROD_".
enum class IdentityLayout { Child, Grandchild };

constexpr size_t kModelCodeMaxUnits = 8;
constexpr size_t kVersionTextMaxUnits = 16;

// Takes the next piece of `text` at `separator`, starting at `position`: separators at the
// position are skipped, the piece runs to the next separator or the end, and `position`
// moves past that separator. False when only separators (or nothing) are left.
bool NextPiece(std::wstring_view text, size_t& position, wchar_t separator, std::wstring_view& piece);

// Cuts the model code ("3", "2" or "1") and the version text (at most 16 units) from `source`.
// Without the product marker the identity cannot be ours: model code "1", empty version
// text, and the result is false.
bool CutIdentity(std::wstring_view source, IdentityLayout layout, std::wstring& modelCode,
                 std::wstring& versionText);

// The drive's volume name against the one reached from a device: letter case ignored, over the
// length of the drive's name. A device name shorter than that never matches.
bool VolumeNamesMatch(std::wstring_view driveVolumeName, std::wstring_view deviceVolumeName);

// True when `text` contains `part` (exact, letter case significant).
inline bool Contains(std::wstring_view text, std::wstring_view part)
{
    return text.find(part) != std::wstring_view::npos;
}
