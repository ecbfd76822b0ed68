#pragma once
// Producing packages: the records enciphered with this program's record key, back to back,
// then the trailer (digest, record count, package offset).
#include <cstdint>
#include <vector>

// The package for `plainRecords` when it is appended at file offset `packageOffset`. The
// caller keeps to the format's limits (at most 100 records, every size below 4 GiB); fill
// bytes are zero.
std::vector<uint8_t> BuildPackage(const std::vector<std::vector<uint8_t>>& plainRecords, uint32_t packageOffset);
