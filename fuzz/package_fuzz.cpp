// The package reader on arbitrary program files: every index gives 0 or a package error code,
// never a crash, and leaves no file open and no temporary file behind.
//
// Input: byte 0 holds options, the rest is the program file. With bit 0 set, the trailer's
// digest is rewritten to match the table first, so that mutated tables get past the digest
// and reach the record read, the decipher and the delivery.
//
// Every input runs the table walk and the digest, and for a table that passes them the range
// tests and the stored bytes of every index, which cost little. Keying the cipher and writing a temporary file cost far more, so only inputs with
// bits 1 to 3 set read one record whole: bit 4 chooses the mode, bits 5 to 7 and the size the
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/MemoryPackagePlatform.h"
#include "fakes/TestPackages.h"
#include "package/IntegrityCheck.h"
#include "package/PackageFormat.h"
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
    // One platform for the run: a fresh temporary folder per input would cost more than the
    // reads. Every input leaves it empty, which the checks below hold it to.
    static MemoryPackagePlatform platform;
    platform.SetProgramFile(file);
    const auto fileSize = uint32_t(file.size());

    int last = 101;
    if (file.size() >= 8) {
        const uint32_t count = WordAt(file, file.size() - 8);
        last = count > 100 ? 1 : int(count) + 1;
    }
    // The walk comes first and does not depend on the index: when it fails for index -1, it
    // fails alike for every other one, and the other indexes are not read.
    for (int index = -1; index <= last; ++index) {
        auto input = platform.OpenForReading(MemoryPackagePlatform::kProgramPath);
        Require(input != nullptr);
        uint32_t plainLength = 7;
        std::vector<uint8_t> stored(3, uint8_t(0xA5));
        const int code = ReadStoredRecord(*input, fileSize, index, plainLength, stored);
        Require(code == 0 || (code >= 102 && code <= 113));
        if (code != 0) {
            Require(plainLength == 7 && stored == std::vector<uint8_t>(3, uint8_t(0xA5)));
        } else {
            Require(stored.size() <= fileSize && plainLength <= fileSize);
        }
        if (index == -1 && code != kPackageNoSuchRecord) {
            break;
        }
    }
    Require(platform.OpenFileCount() == 0);

    if ((data[0] & 0x0E) != 0x0E) {
        return 0;
    }
    // Bits 5 to 7 and the file size's four low bits: indexes -1 to 126, each reachable.
    const int selector = int(data[0] >> 5) | int((size & 15) << 3);
    const int index = selector % (last + 2) - 1;
    const int mode = (data[0] & 0x10) != 0 ? kRecordFileMode : kRecordTextMode;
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
    return 0;
}
