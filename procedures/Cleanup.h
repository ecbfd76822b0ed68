#pragma once
// Removal of the update files from the unit's volume.
#include "platform/DiagnosticsLog.h"
#include "platform/VolumeServices.h"

#include <string>

constexpr const wchar_t* kFirmwareFileName = L"QVR482TN.XFW";
constexpr const wchar_t* kDataFolderName = L"482TN_UP";
// The names every write to the unit goes under first. The unit installs only from the two
// names above, at its next start; a copy is given one of them only once it has read back
// whole, so a cable pulled mid-copy leaves a partial file under a name the unit passes over.
constexpr const wchar_t* kFirmwareStagingName = L"QVR482TN.STG";
constexpr const wchar_t* kDataStagingFolderName = L"482TN_UP.STG";
// The name an old data folder is given before its removal, so that a pull part way through the
// removal leaves no part of an old set under the name the unit installs from. Removed right
// after, and as a staging leftover when a run was cut off before that.
constexpr const wchar_t* kDataRemovalFolderName = L"482TN_UP.OLD";

// How often, and after what wait, a rename refused with access denied (5) or a sharing
// violation (32) is tried: FAT refuses to rename a folder while anything holds a file in it
// open (a virus scanner, a preview), which lets go within moments.
constexpr int kRenameTries = 5;
constexpr unsigned kRenameRetryWaitMilliseconds = 200;

// RenameObject, tried again up to kRenameTries in all while it is refused with 5 or 32, with
// the volume's WaitBeforeRetry between tries; each refusal that is tried again is logged as
// `rename refused` (paths, error, try). False with the last error kept for LastErrorCode; the
// caller logs the failure.
bool RenameRetryingRefusals(IVolumeServices& volume, IDiagnosticsLog& log, const std::wstring& from,
                            const std::wstring& to);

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
//
// The data folder is not removed in place: it is first renamed to kDataRemovalFolderName
// (retried as RenameRetryingRefusals does) and removed under that name, so that a cable pulled
// part way through leaves whatever is left of it under a name the unit passes over. A leftover
// of that name goes first (the rename replaces nothing). A failed rename is the result (its
// error, logged), and the folder is not removed in place: a folder FAT will not rename is one
// whose files something holds open, which would also stop the shell part way through, leaving
// part of an old set under the install name, which is what the rename is there to prevent.
// The owner is asked to remove the files by hand instead.
int DeleteFirmwareFile(IVolumeServices& volume, WindowHandle owner, wchar_t drive,
                       IDiagnosticsLog& log = NoDiagnosticsLog());
int DeleteDataFolder(IVolumeServices& volume, WindowHandle owner, wchar_t drive,
                     IDiagnosticsLog& log = NoDiagnosticsLog());

// The staging leftovers alone, which the transfers remove before their free-space test (a
// leftover must not count against the space the update needs): the firmware's staging file;
// the data's staging folder, then the old data folder's removal name. Logged as above;
// `removed` is set when anything was there and is gone. 0, or the first failure.
int DeleteFirmwareStaging(IVolumeServices& volume, WindowHandle owner, wchar_t drive, bool& removed,
                          IDiagnosticsLog& log = NoDiagnosticsLog());
int DeleteDataStaging(IVolumeServices& volume, WindowHandle owner, wchar_t drive, bool& removed,
                      IDiagnosticsLog& log = NoDiagnosticsLog());
