// The package reader on arbitrary program files: every index in both modes gives 0 or a
// package error code, never a crash, and leaves no file open and no temporary file behind.
//
// Input: byte 0 holds options, the rest is the program file. With bit 0 set, the trailer's
// digest is rewritten to match the table first, so that mutated tables get past the digest
// and reach the record read, the decipher and the delivery.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/MemoryPackagePlatform.h"
#include "fakes/TestPackages.h"
#include "package/IntegrityCheck.h"
#include "package/PackageReader.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void Reseal(std::vector<uint8_t>& file)
{
    if (file.size() < 40) {
        return;
    }
    const uint32_t offset = WordAt(file, file.size() - 4);
    const uint32_t count = WordAt(file, file.size() - 8);
    uint32_t sum = 0;
    uint64_t position = offset;
    for (uint32_t i = 0; i < count && i < 100 && position + 8 <= file.size(); ++i) {
        sum += WordAt(file, size_t(position));
        position += 8 + uint64_t(WordAt(file, size_t(position) + 4));
    }
    char digest[33];
    ComputeCheckDigest(sum, offset, digest);
    std::copy(digest, digest + 32, file.end() - 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 1) {
        Reseal(file);
    }
    // One platform per input: its temporary folder goes with it, even when the run ends.
    MemoryPackagePlatform platform(file);

    int last = 101;
    if (file.size() >= 8) {
        const uint32_t count = WordAt(file, file.size() - 8);
        last = count > 100 ? 1 : int(count) + 1;
    }
    for (int index = -1; index <= last; ++index) {
        for (const int mode : {kRecordTextMode, kRecordFileMode}) {
            std::wstring text = L"untouched";
            const int code = ReadPackageRecord(platform, index, text, mode);
            Require(code == 0 || (code >= 101 && code <= 115));
            Require(platform.OpenFileCount() == 0);
            if (code != 0) {
                Require(text == L"untouched");
                Require(platform.TemporaryFiles().empty());
            } else if (mode == kRecordFileMode) {
                Require(platform.TemporaryFiles().size() == 1);
                Require(platform.RemoveFile(text));
            } else {
                Require(platform.TemporaryFiles().empty());
            }
        }
    }
    return 0;
}
