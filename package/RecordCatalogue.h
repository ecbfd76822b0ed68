#pragma once
// What each package record means, by its index.
#include <string>

constexpr int kContentFlagsRecord = 0;  // text: decimal integer, bit 0 and bit 1 choose the change lines
constexpr int kVersionRecord = 1;       // text: decimal number such as 1.05
constexpr int kFileCountRecord = 2;     // text: decimal integer N, the firmware included as file 0

// File k of the package (k = 0 is the firmware): its name record and its contents record.
constexpr int FileNameRecordIndex(int k) { return 2 * k + 3; }
constexpr int FileContentsRecordIndex(int k) { return 2 * k + 4; }

// Decimal integer value of a text: leading white space, optional sign, digits; 0 without digits.
// Independent of the locale; saturates instead of overflowing.
int ParseDecimalInteger(const std::wstring& text);

// Package version number: the decimal number of the text times 100, rounded half away from
// zero (1.05 -> 105, 2.01 -> 201); 0 for a text without a number. Independent of the locale.
int PackageVersionNumber(const std::wstring& versionText);
