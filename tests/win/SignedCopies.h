#pragma once
// Copies of the signed program with one thing changed, for the checks of the program's own
// signature under Wine: a byte of a record, a byte of the code section, a byte of the
// signature, the security directory, or no signature at all.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageTable.h"
#include "platform/win32/PackagePlatformWin32.h"

enum class SignedCopyChange { None, RecordByte, TextByte, SignatureByte, SecurityDirectory };

inline std::vector<uint8_t> FileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    // Shared for writing too: a running program may hold the file open (its log).
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()) {
            bytes.clear();
        }
    }
    CloseHandle(file);
    return bytes;
}

inline bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

inline uint32_t LittleWord(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

inline void PutLittleWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = uint8_t(value >> (8 * i));
    }
}

// File offset of the security directory entry: the data directories begin 96 bytes into the
// optional header of a 32-bit program (PE32, magic 0x10b) and 112 into that of a 64-bit one.
inline size_t SecurityEntryOffset(const std::vector<uint8_t>& bytes)
{
    const size_t pe = LittleWord(bytes, 0x3c);
    const unsigned magic = bytes[pe + 24] | bytes[pe + 25] << 8;
    return pe + 24 + (magic == 0x10b ? 96 : 112) + 4 * 8;
}

// The offset of the byte `change` alters in the signed program `bytes`, or 0 when there is no
// such byte. The code byte lies in the code section's file padding behind its last
// instruction: covered by the signature like every byte of the section, never run, so the
// program still starts and can tell what it finds.
inline size_t ChangedByteOffset(const std::wstring& signedPath, const std::vector<uint8_t>& bytes,
                                SignedCopyChange change)
{
    if (change == SignedCopyChange::RecordByte) {
        // The first stored byte of the firmware record (record 4), behind its 8-byte head.
        PackagePlatformWin32 platform;
        PackageTable table;
        if (ReadPackageTable(platform, signedPath, table) != 0 || table.records.size() < 5 ||
            table.records[4].storedLength == 0) {
            return 0;
        }
        return static_cast<size_t>(table.records[4].position) + 8;
    }
    if (change == SignedCopyChange::TextByte) {
        const size_t pe = LittleWord(bytes, 0x3c);
        const size_t sections = bytes[pe + 6] | bytes[pe + 7] << 8;
        const size_t optionalSize = bytes[pe + 20] | bytes[pe + 21] << 8;
        for (size_t i = 0; i < sections; ++i) {
            const size_t header = pe + 24 + optionalSize + 40 * i;
            if (std::string(reinterpret_cast<const char*>(&bytes[header]), 5) != ".text") {
                continue;
            }
            const uint32_t virtualSize = LittleWord(bytes, header + 8);
            const uint32_t rawSize = LittleWord(bytes, header + 16);
            const uint32_t rawOffset = LittleWord(bytes, header + 20);
            return rawSize > virtualSize ? rawOffset + virtualSize : 0;
        }
        return 0;
    }
    if (change == SignedCopyChange::SignatureByte) {
        // The signature value ends the signed data when no time stamp follows it; the table
        // ends with at most 7 bytes of padding.
        const size_t entry = SecurityEntryOffset(bytes);
        const uint32_t tableOffset = LittleWord(bytes, entry);
        const uint32_t tableSize = LittleWord(bytes, entry + 4);
        return tableSize > 200 ? tableOffset + tableSize - 100 : 0;
    }
    return 0;
}

// Writes the copy of `signedPath` with `change` to `copyPath`; false when it cannot be made.
inline bool MakeSignedCopy(const std::wstring& signedPath, SignedCopyChange change, const std::wstring& copyPath)
{
    std::vector<uint8_t> bytes = FileBytes(signedPath);
    if (bytes.size() < 4096) {
        return false;
    }
    if (change == SignedCopyChange::SecurityDirectory) {
        // The size grows past the end of the file: the directory names no table that can be read.
        const size_t entry = SecurityEntryOffset(bytes);
        PutLittleWord(bytes, entry + 4, LittleWord(bytes, entry + 4) + 8);
    } else if (change != SignedCopyChange::None) {
        const size_t at = ChangedByteOffset(signedPath, bytes, change);
        if (at == 0 || at >= bytes.size()) {
            return false;
        }
        bytes[at] = uint8_t(bytes[at] + 1);
    }
    return WriteFileBytes(copyPath, bytes);
}
