#pragma once
// File operations of the package tool: whole-file reads, new files that never replace an
// existing one, and an output written under a temporary name and renamed into place.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A path from a wide package text (UTF-16 on Windows, UTF-32 elsewhere, written as UTF-8).
fs::path PathFromWide(const std::wstring& text);
std::wstring WideFromPath(const fs::path& path);
// The path as UTF-8 for messages.
std::string Display(const fs::path& path);

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& bytes, std::string& error);

// Creates `path` (failing if anything exists there) and writes `bytes` to it; on failure
// nothing is left at `path`.
bool WriteNewFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error);

// Writes the parts, one after the other, to a new temporary file beside `target`, lets
// `check` examine the finished temporary file, and only then renames it over `target`. On
// any failure the temporary file is removed and `target` is left as it was.
template <typename Check>
bool ReplaceFileSafely(const fs::path& target, const std::vector<const std::vector<uint8_t>*>& parts, Check check,
                       std::string& error);

// Implementation details shared with the template.
bool WriteTemporaryBeside(const fs::path& target, const std::vector<const std::vector<uint8_t>*>& parts,
                          fs::path& temporary, std::string& error);
bool RenameOver(const fs::path& from, const fs::path& to, std::string& error);
void RemoveQuietly(const fs::path& path);

template <typename Check>
bool ReplaceFileSafely(const fs::path& target, const std::vector<const std::vector<uint8_t>*>& parts, Check check,
                       std::string& error)
{
    fs::path temporary;
    if (!WriteTemporaryBeside(target, parts, temporary, error)) {
        return false;
    }
    if (!check(temporary, error) || !RenameOver(temporary, target, error)) {
        RemoveQuietly(temporary);
        return false;
    }
    return true;
}
