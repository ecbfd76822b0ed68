// Time of one firmware transfer plus one data transfer of a package of the shipped sizes onto
// a volume in a temporary folder, beside `cp` copying the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProcedureWorld.h"
#include "procedures/Procedures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BM_FirmwareAndDataTransfer(benchmark::State& state)
{
    const TestPackage testPackage = ShippedSizesPackage();
    ProcedureWorld world(5, testPackage);
    // The unit stays attached after each eject, so every round finds it again.
    world.tree.SetUnplugOnEject(false);
    for (auto _ : state) {
        world.dialog.Clear();
        FirmwareTransferProc(&world.dialog);
        DataTransferProc(&world.dialog);
        if (world.dialog.Notifications() != Notifications{{5, 0}, {23, 0}}) {
            state.SkipWithError("a transfer did not succeed");
            break;
        }
    }
    uint64_t bytes = testPackage.firmware.contents.size();
    for (const auto& file : testPackage.dataFiles) {
        bytes += file.contents.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_FirmwareAndDataTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The package's files laid out as on the volume, in folder `source`; returns their bytes.
uint64_t LayOutPlainFiles(const fs::path& source)
{
    const TestPackage testPackage = ShippedSizesPackage();
    WriteBytes(source / "QVR482TN.XFW", testPackage.firmware.contents);
    fs::create_directory(source / "482TN_UP");
    uint64_t bytes = testPackage.firmware.contents.size();
    for (const auto& file : testPackage.dataFiles) {
        WriteBytes(source / "482TN_UP" / file.name, file.contents);
        bytes += file.contents.size();
    }
    return bytes;
}

// Removes the previous round's copy, as the transfers remove the old update files: writing over
// existing files would measure the file system's flush on truncation, not the copy.
void ClearFolder(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
}

// The same files copied by one `cp -r`.
void BM_PlainCopyWithCp(benchmark::State& state)
{
    FakeVolume folders;
    const fs::path source = folders.AddDrive(L'S');
    const fs::path target = folders.AddDrive(L'T');
    const uint64_t bytes = LayOutPlainFiles(source);
    std::string from = (source / ".").string();
    std::string to = target.string();
    char cp[] = "cp";
    char recursive[] = "-r";
    char* argv[] = {cp, recursive, from.data(), to.data(), nullptr};
    for (auto _ : state) {
        ClearFolder(target);
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "cp", nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_PlainCopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files copied in this process, without the start of a program: the floor.
void BM_PlainCopyInProcess(benchmark::State& state)
{
    FakeVolume folders;
    const fs::path source = folders.AddDrive(L'S');
    const fs::path target = folders.AddDrive(L'T');
    const uint64_t bytes = LayOutPlainFiles(source);
    for (auto _ : state) {
        ClearFolder(target);
        std::error_code error;
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        if (error) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_PlainCopyInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
