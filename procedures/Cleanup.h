#pragma once
// Removal of the update files from the unit's volume.
#include "platform/DiagnosticsLog.h"
#include "platform/VolumeServices.h"

constexpr const wchar_t* kFirmwareFileName = L"QVR482TN.XFW";
constexpr const wchar_t* kDataFolderName = L"482TN_UP";
// The names every write to the unit goes under first. The unit installs only from the two
// names above, at its next start; a copy is given one of them only once it has read back
// whole, so a cable pulled mid-copy leaves a partial file under a name the unit passes over.
constexpr const wchar_t* kFirmwareStagingName = L"QVR482TN.STG";
constexpr const wchar_t* kDataStagingFolderName = L"482TN_UP.STG";

// The system's code for an operation stopped by the user, given when the shell answers 0 but the
// object is still on the volume.
constexpr int kRemovalStopped = 1223;

// 0 when the object is not (or no longer) on the volume, else the shell's nonzero result, or
// kRemovalStopped when the shell answered 0 and the object is still there, or the Windows error
// of an existence test that failed for another reason than "file/path not found". "Not found"
// means absent only while the volume's root still reads; otherwise the root's error is the
// result (a drive that has gone). A failure is logged.
//
// Each also removes its staging file or folder, which a run cut off mid-copy leaves behind,
// after the object itself and only when that removal succeeded; its removal is logged. The
// result is the first failure of the two.
int DeleteFirmwareFile(IVolumeServices& volume, WindowHandle owner, wchar_t drive,
                       IDiagnosticsLog& log = NoDiagnosticsLog());
int DeleteDataFolder(IVolumeServices& volume, WindowHandle owner, wchar_t drive,
                     IDiagnosticsLog& log = NoDiagnosticsLog());
