/*
 * Derives the record key by adding a repeating cycle of addends to the key constant, and clears a
 * key buffer in place.
 */
#include "package/RecordKey.h"

#include "PackageConstants.h"

static_assert(sizeof(package_build::kKeyConstant) == kRecordKeyLength, "the key constant has 17 bytes");
static_assert(sizeof(package_build::kKeyAddends) >= 2 && sizeof(package_build::kKeyAddends) < kRecordKeyLength,
              "the addend cycle is shorter than the key");

void BuildRecordKey(uint8_t key[kRecordKeyLength])
{
    constexpr size_t cycle = sizeof(package_build::kKeyAddends);
    for (size_t i = 0; i < kRecordKeyLength; ++i) {
        key[i] = uint8_t(package_build::kKeyConstant[i] + package_build::kKeyAddends[i % cycle]);
    }
}

void WipeRecordKey(uint8_t key[kRecordKeyLength])
{
    // Volatile writes must happen even when the buffer is never read again; a plain loop could be
    // dropped.
    volatile uint8_t* bytes = key;
    for (size_t i = 0; i < kRecordKeyLength; ++i) {
        bytes[i] = 0;
    }
}
