// Deciphering the largest record (220,928 bytes) with our cipher and with nettle's, in the
// same byte order, and reading that record through the whole reader from a real file.
#include <benchmark/benchmark.h>
#include <nettle/blowfish.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fakes/TestPackages.h"
#include "package/PackageReader.h"
#include "package/RecordCipher.h"
#include "package/RecordKey.h"
#include "platform/posix/PackagePlatformPosix.h"

namespace {

constexpr size_t kRecordSize = 220928;

std::vector<uint8_t> RandomBytes(size_t size, uint8_t floor = 0)
{
    std::mt19937 random(220928);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = uint8_t(std::max<unsigned>(floor, random() & 0xff));
    }
    return bytes;
}

void SwapHalves(uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i + 4 <= length; i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

void BM_DecipherBuffer_Ours(benchmark::State& state)
{
    uint8_t key[kRecordKeyLength];
    BuildRecordKey(key);
    CRecordCipher cipher;
    cipher.SetKey(key);
    const auto stored = RandomBytes(kRecordSize);
    std::vector<uint8_t> plain(kRecordSize);
    for (auto _ : state) {
        cipher.DecipherBuffer(stored.data(), plain.data(), kRecordSize);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_DecipherBuffer_Ours);

// Nettle reads each half big-endian; the record format stores halves little-endian, so the
// same work includes reversing the halves before and after.
void BM_DecipherBuffer_NettleSameByteOrder(benchmark::State& state)
{
    uint8_t key[kRecordKeyLength];
    BuildRecordKey(key);
    blowfish_ctx context;
    blowfish_set_key(&context, 16, key);
    const auto stored = RandomBytes(kRecordSize);
    std::vector<uint8_t> plain(kRecordSize);
    for (auto _ : state) {
        std::copy(stored.begin(), stored.end(), plain.begin());
        SwapHalves(plain.data(), kRecordSize);
        blowfish_decrypt(&context, kRecordSize, plain.data(), plain.data());
        SwapHalves(plain.data(), kRecordSize);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_DecipherBuffer_NettleSameByteOrder);

// Nettle on its own byte order, for reference.
void BM_DecipherBuffer_NettleNative(benchmark::State& state)
{
    uint8_t key[kRecordKeyLength];
    BuildRecordKey(key);
    blowfish_ctx context;
    blowfish_set_key(&context, 16, key);
    const auto stored = RandomBytes(kRecordSize);
    std::vector<uint8_t> plain(kRecordSize);
    for (auto _ : state) {
        blowfish_decrypt(&context, kRecordSize, plain.data(), stored.data());
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_DecipherBuffer_NettleNative);

// The whole reader on a program file with the record as its last record: trailer, table
// walk, digest, key schedule, read, decipher and delivery.
class ProgramFile {
public:
    ProgramFile()
    {
        std::vector<std::vector<uint8_t>> records = {BytesOf("3"), BytesOf("1.05"), BytesOf("1"), BytesOf("FW.XFW"),
                                                     RandomBytes(kRecordSize, 1)};
        const auto bytes = MakeProgramWithRecords(records, 2289152);
        m_path = package_posix::WideToUtf8(package_posix::PosixTemporaryFolder()) + "/qvr-bench-program.exe";
        if (FILE* file = std::fopen(m_path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    ~ProgramFile() { std::remove(m_path.c_str()); }
    std::wstring Path() const { return package_posix::Utf8ToWide(m_path); }

private:
    std::string m_path;
};

void BM_ReadPackageRecord(benchmark::State& state)
{
    ProgramFile program;
    PackagePlatformPosix platform;
    const int mode = int(state.range(0));
    for (auto _ : state) {
        std::wstring text;
        if (ReadPackageRecordFromFile(platform, program.Path(), 4, text, mode) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        if (mode != kRecordTextMode) {
            platform.RemoveFile(text);
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
    state.SetLabel(mode == kRecordTextMode ? "text mode" : "file mode");
}
BENCHMARK(BM_ReadPackageRecord)->Arg(kRecordTextMode)->Arg(kRecordFileMode);

}  // namespace

BENCHMARK_MAIN();
