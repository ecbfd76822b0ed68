// Time of one firmware transfer plus one data transfer onto a volume in a temporary folder,
// beside `cp` copying the same bytes in the same run. Argument 0: a package of the shipped sizes
// (440 KB); argument 1: the sample package the builds carry (samples/package).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The sample package from its manifest: "flags", "version", "firmware" and "data" lines, each
// file named as on the unit, optionally "| source file".
TestPackage SamplePackage()
{
    const fs::path folder = fs::path(QVR_SOURCE_DIR) / "samples" / "package";
    std::ifstream manifest(folder / "manifest.txt");
    TestPackage testPackage;
    std::string line;
    while (std::getline(manifest, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        const auto bar = value.find('|');
        const std::string name = Trimmed(value.substr(0, bar));
        const std::string source = bar == std::string::npos ? name : Trimmed(value.substr(bar + 1));
        if (key == "flags") {
            testPackage.flags = value;
        } else if (key == "version") {
            testPackage.version = value;
        } else if (key == "firmware") {
            testPackage.firmware = {name, ReadBytes(folder / source)};
        } else if (key == "data") {
            testPackage.dataFiles.push_back({name, ReadBytes(folder / source)});
        }
    }
    return testPackage;
}

TestPackage BenchPackage(const benchmark::State& state)
{
    return state.range(0) == 0 ? ShippedSizesPackage() : SamplePackage();
}

void BM_FirmwareAndDataTransfer(benchmark::State& state)
{
    const TestPackage testPackage = BenchPackage(state);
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
BENCHMARK(BM_FirmwareAndDataTransfer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The package's files laid out as on the volume, in folder `source`; returns their bytes.
uint64_t LayOutPlainFiles(const fs::path& source, const TestPackage& testPackage)
{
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
    const uint64_t bytes = LayOutPlainFiles(source, BenchPackage(state));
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
BENCHMARK(BM_PlainCopyWithCp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files copied in this process, without the start of a program: the floor.
void BM_PlainCopyInProcess(benchmark::State& state)
{
    FakeVolume folders;
    const fs::path source = folders.AddDrive(L'S');
    const fs::path target = folders.AddDrive(L'T');
    const uint64_t bytes = LayOutPlainFiles(source, BenchPackage(state));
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
BENCHMARK(BM_PlainCopyInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
