#pragma once
// Reader of the update package appended to the program file.
#include <string>

#include "platform/PackagePlatform.h"

constexpr int kRecordTextMode = 1;  // deliver the record as text
constexpr int kRecordFileMode = 0;  // deliver the record as a new temporary file (any mode but 1)

// Reads record `index` of the package appended to the running program's own file.
// Returns 0, or a package error code 101..115; on failure `text` is left as it was and
// nothing is left open or behind.
int ReadPackageRecord(IPackagePlatform& platform, int index, std::wstring& text, int mode);

// The same reader on a given program file.
int ReadPackageRecordFromFile(IPackagePlatform& platform, const std::wstring& programPath, int index,
                              std::wstring& text, int mode);
