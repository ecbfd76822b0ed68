#pragma once
// The record key: built from the program's key constant right before each use.
#include <cstddef>
#include <cstdint>

constexpr size_t kRecordKeyLength = 17;

// Fills `key` with the record key: byte i is key constant byte i plus the addend for
// position i, modulo 256.
void BuildRecordKey(uint8_t key[kRecordKeyLength]);

// Overwrites a key buffer so that the record key does not outlive its use.
void WipeRecordKey(uint8_t key[kRecordKeyLength]);
