#pragma once
// Which names may be written to the unit's volume: the package carries them, so they are
// outside input and must never be able to change what a path does.
#include <cstddef>
#include <string>

// The folder of the unit's volume that receives the data files.
constexpr wchar_t kUnitDataFolderName[] = L"482TN_UP";

// Paths on the unit are formed in buffers of 256 UTF-16 units including the terminator.
constexpr size_t kUnitPathBufferUnits = 256;

// A plain file name: not empty; no path separator, drive colon or other character Windows
// forbids in names (< > : " / \ | ? * and control characters); not "." or ".."; no trailing
// dot or space (Windows would drop them); not a reserved device name (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0..COM9, LPT0..LPT9, and COM or LPT with a superscript 1, 2 or 3), with or
// without an extension, in any case.
bool IsPlainDeviceFileName(const std::wstring& name);

// Whether "X:\<name>" (the firmware in the root) fits the unit's path buffer.
bool FirmwareNameFitsUnitPath(const std::wstring& name);

// Whether "X:\482TN_UP\<name>" (a data file) fits the unit's path buffer.
bool DataFileNameFitsUnitPath(const std::wstring& name);
