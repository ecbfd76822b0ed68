// Time of one firmware transfer plus one data transfer onto a volume in a temporary folder, in
// three ways: as before copies were read back ("today"); the same with each copy written out to
// the disk before the next step ("today_written_out"); and with each copy read back past the
// cache and compared ("read_back"). Beside them, `cp` copying the same bytes in the same run.
// Argument 0: a package of the shipped sizes (440 KB); 1: the sample package the builds carry
// (samples/package).
//
// Here the volume is a folder of the host's file system. A copy lands in the page cache and
// "today" never waits for the disk. The read-back (O_DIRECT) first has the kernel write the copy
// out and then reads it from the disk; "today_written_out" has the kernel write each copy out
// the same way (sync_file_range) without reading it, as a unit's eject must have the data on the
// device. The figures compare the ways on this machine's disk, not on a unit's USB flash.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

enum class TransferWay { Today, TodayWrittenOut, ReadBack };

// The volume of the transfers as it was before copies were read back: every service passed on,
// the read-back answered as a match without reading anything. Written out: each copy onto the
// volume is written to the disk before the copy returns.
class VolumeWithoutReadBack final : public IVolumeServices {
public:
    VolumeWithoutReadBack(FakeVolume& volume, bool writtenOut) : m_volume(volume), m_writtenOut(writtenOut) {}
    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override
    {
        return m_volume.QueryTotalFreeBytes(directory, totalFreeBytes);
    }
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override
    {
        return m_volume.ReadAttributes(path, data);
    }
    bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) override
    {
        if (!m_volume.CopyFileTo(source, destination, failIfExists)) {
            return false;
        }
        return !m_writtenOut || WriteOut(m_volume.HostPath(destination));
    }
    CopyVerification VerifyCopy(const std::wstring&, const std::wstring&) override { return CopyVerification(); }
    bool RemoveFile(const std::wstring& path) override { return m_volume.RemoveFile(path); }
    bool TruncateFile(const std::wstring& path) override { return m_volume.TruncateFile(path); }
    bool MakeDirectory(const std::wstring& path) override { return m_volume.MakeDirectory(path); }
    bool RenameObject(const std::wstring& from, const std::wstring& to) override
    {
        return m_volume.RenameObject(from, to);
    }
    // Nor were copies flushed: answered as done without writing anything out.
    bool FlushToDevice(const std::wstring&) override { return true; }
    int ShellDelete(WindowHandle owner, const std::wstring& sourceList) override
    {
        return m_volume.ShellDelete(owner, sourceList);
    }
    uint32_t LastErrorCode() const override { return m_volume.LastErrorCode(); }

private:
    // The file's dirty pages written to the disk and waited for, as a direct read makes the
    // kernel do before it reads; no journal commit and no cache flush of the disk.
    static bool WriteOut(const fs::path& path)
    {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            return false;
        }
        const bool done = sync_file_range(file, 0, 0,
                                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                              SYNC_FILE_RANGE_WAIT_AFTER) == 0;
        close(file);
        return done;
    }

    FakeVolume& m_volume;
    bool m_writtenOut;
};

void BM_FirmwareAndDataTransfer(benchmark::State& state, TransferWay way)
{
    const TestPackage testPackage = BenchPackage(state);
    ProcedureWorld world(5, testPackage);
    // The unit stays attached after each eject, so every round finds it again.
    world.tree.SetUnplugOnEject(false);
    VolumeWithoutReadBack withoutReadBack(world.volume, way == TransferWay::TodayWrittenOut);
    IVolumeServices& volume =
        way == TransferWay::ReadBack ? static_cast<IVolumeServices&>(world.volume) : withoutReadBack;
    RecordingWorkerDialog dialog(AppServices{world.package, world.tree, volume}, 5);
    const int readBacksBefore = world.volume.ReadBackCount();
    for (auto _ : state) {
        dialog.Clear();
        FirmwareTransferProc(&dialog);
        DataTransferProc(&dialog);
        if (dialog.Notifications() != Notifications{{5, 0}, {23, 0}}) {
            state.SkipWithError("a transfer did not succeed");
            break;
        }
    }
    uint64_t bytes = testPackage.firmware.contents.size();
    for (const auto& file : testPackage.dataFiles) {
        bytes += file.contents.size();
    }
    // One read-back per file copied, and none in the references.
    const int64_t files = int64_t(1 + testPackage.dataFiles.size());
    const int64_t expectedReadBacks = way == TransferWay::ReadBack ? int64_t(state.iterations()) * files : 0;
    if (world.volume.ReadBackCount() - readBacksBefore != expectedReadBacks) {
        state.SkipWithError("the copies were not read back as expected");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_FirmwareAndDataTransfer, today, TransferWay::Today)
    ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirmwareAndDataTransfer, today_written_out, TransferWay::TodayWrittenOut)
    ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirmwareAndDataTransfer, read_back, TransferWay::ReadBack)
    ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
