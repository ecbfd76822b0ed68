#pragma once
// Removal of the update files from the unit's volume.
#include "platform/VolumeServices.h"

constexpr const wchar_t* kFirmwareFileName = L"QVR482TN.XFW";
constexpr const wchar_t* kDataFolderName = L"482TN_UP";

// 0 when the object is not (or no longer) on the volume, else the shell's nonzero result.
int DeleteFirmwareFile(IVolumeServices& volume, WindowHandle owner, wchar_t drive);
int DeleteDataFolder(IVolumeServices& volume, WindowHandle owner, wchar_t drive);
