// qvrpack: builds the update package from a manifest and appends it to the program, and
// lists, verifies and extracts the package of a program. It reads packages with the
// program's own reader and writes them with the shared writer, so the two cannot drift.
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Manifest.h"
#include "ToolFiles.h"
#include "package/FileNameRules.h"
#include "package/PackageFormat.h"
#include "package/PackageReader.h"
#include "package/PackageTable.h"
#include "package/PackageWriter.h"
#include "package/RecordCatalogue.h"

#ifdef _WIN32
#include "platform/win32/PackagePlatformWin32.h"
using ToolPlatform = PackagePlatformWin32;
#else
#include "platform/posix/PackagePlatformPosix.h"
using ToolPlatform = PackagePlatformPosix;
#endif

namespace {

// Scripts can tell a failed operation (1) from a wrong command line (2).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage:\n"
    "  qvrpack build <manifest> <program.exe> <output.exe>\n"
    "      append the package described by the manifest to a copy of the program\n"
    "  qvrpack list <program.exe>\n"
    "      index, meaning, plain and stored length and name of every record\n"
    "  qvrpack verify <program.exe>\n"
    "      check the package and read every record\n"
    "  qvrpack extract <program.exe> <index> <output-file>\n"
    "      write one record's plain bytes to a new file\n"
    "  qvrpack extract <program.exe> --all <folder>\n"
    "      write the firmware, the data files and a manifest into a folder\n";

// Returns the exit code, so that a command can report and leave with 'return Fail(...)'.
int Fail(const std::string& message)
{
    std::cerr << "qvrpack: " << message << "\n";
    return kExitFailed;
}

// Goes through a path because that conversion already exists for both platforms; the result is
// UTF-8, for messages and for NameProblem.
std::string Narrow(const std::wstring& text)
{
    return Display(PathFromWide(text));
}

// The phrases are written to follow a path and a colon. A file without a package can fail at the
// offset, the record count or the digest, depending on what its last bytes happen to be, so those
// three texts say that it carries no package.
const char* PackageErrorText(int code)
{
    switch (code) {
    case kPackageCannotOpen: return "cannot be opened for reading";
    case kPackageSeekOffsetFailed: return "too short to hold a package trailer";
    case kPackageBadOffset: return "carries no package (the package offset is 0 or beyond the end of the file)";
    case kPackageSeekCountFailed: return "too short to hold a package trailer";
    case kPackageTooManyRecords: return "carries no package (the record count is above 100)";
    case kPackageSeekTableFailed: return "the record table cannot be reached";
    case kPackageBadPlainLength: return "a plain length in the record table is beyond the file size";
    case kPackageBadStoredLength: return "a stored length in the record table is beyond the file size";
    case kPackageDigestMismatch: return "carries no package of this program (the digest does not match)";
    case kPackageNoSuchRecord: return "has no record with that index";
    case kPackageRecordPlainLengthChanged:
    case kPackageRecordStoredLengthChanged: return "changed while it was being read";
    case kPackageRecordTruncated: return "the record's stored bytes run past the end of the file";
    case kPackageCannotCreateTemporary: return "no temporary file could be created for the record";
    case kPackageCannotWriteTemporary: return "the record could not be written to a temporary file (an empty record?)";
    default: return "unknown error";
    }
}

// The number is added because some codes share one text, such as the two for a trailer that does
// not fit.
std::string PackageError(const fs::path& program, int code)
{
    return Display(program) + ": " + PackageErrorText(code) + " (package error " + std::to_string(code) + ")";
}

// The plain bytes of a record, read through the program's own reader in file mode.
int ReadRecordBytes(IPackagePlatform& platform, const fs::path& program, int index, std::vector<uint8_t>& bytes)
{
    std::wstring temporary;
    // In file mode the reader puts the record into a temporary file and returns its path in the
    // string argument, where text mode returns the text itself. From here that file is this
    // function's to remove.
    const int code = ReadPackageRecordFromFile(platform, WideFromPath(program), index, temporary, kRecordFileMode);
    if (code != kPackageOk) {
        return code;
    }
    std::string error;
    const bool read = ReadWholeFile(PathFromWide(temporary), bytes, error);
    // Removed before the result is looked at, so a failed read leaves no temporary file either.
    platform.RemoveFile(temporary);
    // A temporary file that cannot be read back is reported under the code for one that could not
    // be written, as the callers expect package codes.
    return read ? kPackageOk : kPackageCannotWriteTemporary;
}

int ReadRecordText(IPackagePlatform& platform, const fs::path& program, int index, std::wstring& text)
{
    return ReadPackageRecordFromFile(platform, WideFromPath(program), index, text, kRecordTextMode);
}

std::string Meaning(int index, int fileCount)
{
    switch (index) {
    case kContentFlagsRecord: return "content flags";
    case kVersionRecord: return "version";
    case kFileCountRecord: return "file count";
    default: break;
    }
    // From index 3 on, records come in pairs of name and contents. Indexes 3 and 4 give k = 0, the
    // firmware; 5 and 6 give k = 1, the first data file.
    const int k = (index - 3) / 2;
    // The table may hold more records than the file count accounts for; those get no file name
    // here.
    if (k >= fileCount) {
        return "beyond the file count";
    }
    const std::string file = k == 0 ? "firmware" : "data file " + std::to_string(k);
    return (index == FileNameRecordIndex(k) ? "name of " : "contents of ") + file;
}

int Build(const fs::path& manifestPath, const fs::path& input, const fs::path& output)
{
    std::error_code code;
    // equivalent compares the files themselves, so another spelling of the path or a hard link is
    // caught too. It needs the output to exist, hence the test before it.
    if (fs::exists(output, code) && fs::equivalent(input, output, code)) {
        return Fail(Display(output) + ": the output must be a new file, not the input program");
    }
    Manifest manifest;
    std::vector<std::string> errors;
    // The manifest and its files are checked in full before the program is read, and the whole
    // list of errors is shown at once.
    if (!LoadManifest(manifestPath, manifest, errors)) {
        for (const auto& error : errors) {
            std::cerr << "qvrpack: " << error << "\n";
        }
        return kExitFailed;
    }
    std::vector<uint8_t> program;
    std::string error;
    if (!ReadWholeFile(input, program, error)) {
        return Fail(error);
    }
    ToolPlatform platform;
    PackageTable table;
    // Success is the refusal here: a table that reads well means the program already has a
    // package, and a second one would be appended behind it.
    if (ReadPackageTable(platform, WideFromPath(input), table) == kPackageOk) {
        return Fail(Display(input) + ": already carries a package (" + std::to_string(table.recordCount) +
                    " records at offset " + std::to_string(table.packageOffset) + "); give the program without it");
    }
    // This field is read although the call above did not return kPackageOk, so the check relies on
    // the reader filling it in before it gives up on the package. Appended bytes would come after
    // the certificate table and spoil the signature.
    if (table.certificateTableSize != 0) {
        return Fail(Display(input) + ": is signed; append the package to the unsigned program and sign the result");
    }
    if (program.empty()) {
        return Fail(Display(input) + ": the program file is empty");
    }
    // The package starts on an 8-byte boundary, and every record and the trailer are whole
    // blocks of 8, so the program ends on one too: a signing tool then adds its certificate
    // table with no padding in front, and the package ends exactly where the table begins.
    const std::vector<uint8_t> fill((kPackageAlignment - program.size() % kPackageAlignment) % kPackageAlignment, 0);
    // With an alignment of 8, a program of 1001 bytes gets 7 bytes of fill and the package starts
    // at 1008. At 1000 bytes the outer remainder turns 8 into 0, so nothing is added.
    const uint64_t packageOffset = program.size() + fill.size();
    const auto records = ManifestRecords(manifest);
    // Summed in 64 bits before anything is built, since the offset is cut to 32 bits for
    // BuildPackage below. Stored lengths are the plain ones rounded up to 8, so 13 bytes count as
    // 16 plus the record head.
    uint64_t total = packageOffset + kPackageTrailerSize;
    for (const auto& record : records) {
        total += kPackageRecordHeadSize + StoredLengthFor(record.size());
    }
    if (total > 0xffffffffu) {
        return Fail(Display(output) + ": the program with its package would reach 4 GiB; package offsets and lengths are 32-bit");
    }
    // The package is built for this one offset and must be written directly behind this program
    // and fill.
    const auto package = BuildPackage(records, uint32_t(packageOffset));

    // The finished file is read back with the program's reader before it takes the output's name.
    auto check = [&](const fs::path& written, std::string& problem) {
        // The output is a program like the input: keep its permissions (the execute bits).
        std::error_code permissionError;
        // Done on the temporary file, so the output has these permissions from the moment it takes
        // its name. The result is not checked: a failure here does not stop the build.
        fs::permissions(written, fs::status(input, permissionError).permissions(), permissionError);
        for (size_t i = 0; i < records.size(); ++i) {
            std::vector<uint8_t> bytes;
            const int result = ReadRecordBytes(platform, written, int(i), bytes);
            // Compares the bytes as well as the code, so a record that reads without error but
            // differs is caught. Returning false makes ReplaceFileSafely delete the temporary file
            // and leave the output as it was.
            if (result != kPackageOk || bytes != records[i]) {
                problem = Display(written) + ": record " + std::to_string(i) + " does not read back (" +
                          PackageErrorText(result) + ")";
                return false;
            }
        }
        return true;
    };
    // The parts are written in this order. An empty fill writes nothing.
    if (!ReplaceFileSafely(output, {&program, &fill, &package}, check, error)) {
        return Fail(error);
    }
    std::cout << Display(output) << ": " << records.size() << " records, package of " << package.size()
              << " bytes at offset " << packageOffset << "\n";
    return kExitOk;
}

int List(const fs::path& program)
{
    ToolPlatform platform;
    PackageTable table;
    if (const int code = ReadPackageTable(platform, WideFromPath(program), table); code != kPackageOk) {
        return Fail(PackageError(program, code));
    }
    std::wstring text;
    const int fileCount =
        ReadRecordText(platform, program, kFileCountRecord, text) == kPackageOk ? ParseDecimalInteger(text) : 0;
    // fileSize stops where the certificate table begins, which is why it is printed as that
    // table's offset below. With a fileSize of 5000 and a table of 1200 bytes, the whole file has
    // 6200.
    std::cout << Display(program) << ": package at offset " << table.packageOffset << ", " << table.recordCount
              << " records, file of " << table.fileSize + uint64_t(table.certificateTableSize) << " bytes";
    if (table.certificateTableSize != 0) {
        std::cout << ", signed (certificate table of " << table.certificateTableSize << " bytes at offset "
                  << table.fileSize << ")";
    }
    std::cout << "\n";
    std::printf("%5s  %-22s %10s %10s  %s\n", "index", "meaning", "plain", "stored", "name");
    for (uint32_t i = 0; i < table.recordCount; ++i) {
        const int index = int(i);
        std::string name;
        // The first three records and the name records, at 3, 5, 7 and so on, are text and are
        // shown as they are. A contents record shows the name from the record before it: row 4
        // reads record 3. Text that cannot be read leaves the column empty.
        if (index <= kFileCountRecord || (index >= 3 && (index - 3) % 2 == 0)) {
            if (ReadRecordText(platform, program, index, text) == kPackageOk) {
                name = Narrow(text);
            }
        } else if (ReadRecordText(platform, program, index - 1, text) == kPackageOk) {
            name = Narrow(text);
        }
        // printf and std::cout can be mixed here because the standard streams are synchronised by
        // default, which keeps the heading line above the table.
        std::printf("%5d  %-22s %10u %10u  %s\n", index, Meaning(index, fileCount).c_str(),
                    table.records[i].plainLength, table.records[i].storedLength, name.c_str());
    }
    std::fflush(stdout);
    return kExitOk;
}

int Verify(const fs::path& program)
{
    ToolPlatform platform;
    PackageTable table;
    // Without a readable table there is nothing further to check. Problems found after this point
    // are collected, so that one run reports them together.
    if (const int code = ReadPackageTable(platform, WideFromPath(program), table); code != kPackageOk) {
        return Fail(PackageError(program, code));
    }
    std::vector<std::string> problems;
    // The walk over the records must end exactly at the trailer, which takes the last bytes before
    // fileSize; a gap or an overlap fails. The signed 64-bit types keep the subtraction from
    // wrapping around.
    if (table.walkEnd != int64_t(table.fileSize) - int64_t(kPackageTrailerSize)) {
        problems.push_back("the record table does not end where the trailer begins");
    }
    for (uint32_t i = 0; i < table.recordCount; ++i) {
        // A plain length of 13 needs a stored length of 16; one of 16 stays 16.
        if (table.records[i].storedLength != StoredLengthFor(table.records[i].plainLength)) {
            problems.push_back("record " + std::to_string(i) + ": stored length " +
                               std::to_string(table.records[i].storedLength) + " is not the plain length " +
                               std::to_string(table.records[i].plainLength) + " rounded up to 8");
        }
    }
    std::wstring text;
    int fileCount = 0;
    if (table.recordCount < 3) {
        problems.push_back("fewer than 3 records: no flags, version and file count");
    } else {
        if (ReadRecordText(platform, program, kContentFlagsRecord, text) != kPackageOk || text.empty()) {
            problems.push_back("the content flags record is empty or unreadable");
        }
        if (ReadRecordText(platform, program, kVersionRecord, text) != kPackageOk || PackageVersionNumber(text) <= 0) {
            problems.push_back("the version record is not a positive version number");
        }
        if (ReadRecordText(platform, program, kFileCountRecord, text) == kPackageOk) {
            fileCount = ParseDecimalInteger(text);
        }
        // Three files need 2 * 3 + 3 = 9 records. The sum is made in 64 bits, as doubling a large
        // count read from the package could overflow an int. A count that could not be read is
        // still 0 and fails here.
        if (fileCount < 1 || uint32_t(2 * int64_t(fileCount) + 3) != table.recordCount) {
            problems.push_back("the file count " + std::to_string(fileCount) + " does not match " +
                               std::to_string(table.recordCount) + " records (2 per file + 3)");
        }
    }
    std::set<std::string> dataNames;
    // The table limit matters when the count is wrong, since checking goes on after that problem.
    // With 9 records and a count of 50, the files 0 to 2 are checked; the contents of file 3 would
    // be record 10.
    for (int k = 0; k < fileCount && uint32_t(FileContentsRecordIndex(k)) < table.recordCount; ++k) {
        const std::string which = k == 0 ? "firmware" : "data file " + std::to_string(k);
        if (ReadRecordText(platform, program, FileNameRecordIndex(k), text) != kPackageOk) {
            problems.push_back(which + ": the name record cannot be read");
        } else if (const auto problem = NameProblem(Narrow(text), k > 0); !problem.empty()) {
            problems.push_back(which + ": " + problem);
        } else if (k > 0 && !dataNames.insert(UnitNameKey(Narrow(text))).second) {
            // Compared among data files alone, as in LoadManifest: the firmware goes to a
            // different folder on the unit.
            problems.push_back(which + ": name '" + Narrow(text) + "' appears twice (names on the unit ignore case)");
        }
        std::vector<uint8_t> bytes;
        // The bytes are not used; reading them shows that the reader can deliver the record as a
        // file. An empty contents record is reported here if the reader cannot make a file of it.
        const int code = ReadRecordBytes(platform, program, FileContentsRecordIndex(k), bytes);
        if (code != kPackageOk) {
            problems.push_back(which + ": the contents cannot be read (package error " + std::to_string(code) + ")");
        }
    }
    if (!problems.empty()) {
        for (const auto& problem : problems) {
            std::cerr << "qvrpack: " << Display(program) << ": " << problem << "\n";
        }
        return kExitFailed;
    }
    std::cout << Display(program) << ": package OK, " << table.recordCount << " records, " << fileCount
              << " files" << (table.certificateTableSize != 0 ? ", signed" : "") << "\n";
    return kExitOk;
}

int ExtractOne(const fs::path& program, const std::string& indexText, const fs::path& output)
{
    // Digits only, so a sign, a blank or a misspelt option is refused before the program is
    // opened.
    if (indexText.empty() || indexText.find_first_not_of("0123456789") != std::string::npos) {
        return Fail("'" + indexText + "' is not a record index");
    }
    const int index = ParseDecimalInteger(std::wstring(indexText.begin(), indexText.end()));
    ToolPlatform platform;
    std::vector<uint8_t> bytes;
    // The record is read in full before the output is created, so a wrong index leaves no file
    // behind.
    if (const int code = ReadRecordBytes(platform, program, index, bytes); code != kPackageOk) {
        return Fail(PackageError(program, code));
    }
    std::string error;
    if (!WriteNewFile(output, bytes, error)) {
        return Fail(error);
    }
    std::cout << Display(output) << ": record " << index << ", " << bytes.size() << " bytes\n";
    return kExitOk;
}

int ExtractAll(const fs::path& program, const fs::path& folder)
{
    ToolPlatform platform;
    std::wstring flags;
    std::wstring version;
    std::wstring count;
    // The first pair names its type so that the compiler can deduce the list. The pointers let the
    // loop fill the three strings declared above.
    for (const auto& [index, text] : {std::pair<int, std::wstring*>{kContentFlagsRecord, &flags},
                                      {kVersionRecord, &version}, {kFileCountRecord, &count}}) {
        if (const int code = ReadRecordText(platform, program, index, *text); code != kPackageOk) {
            return Fail(PackageError(program, code));
        }
    }
    const int fileCount = ParseDecimalInteger(count);
    // At least one file is needed: names[0] is used as the firmware further down.
    if (fileCount < 1) {
        return Fail(Display(program) + ": the package's file count '" + Narrow(count) + "' names no files");
    }
    // Names come from the package: each must be a plain file name before it becomes a path.
    std::vector<std::string> names;
    std::set<std::string> dataNames;
    for (int k = 0; k < fileCount; ++k) {
        std::wstring name;
        // A file count beyond the table fails here at the first index without a record, before the
        // contents vector is sized from that count.
        if (const int code = ReadRecordText(platform, program, FileNameRecordIndex(k), name); code != kPackageOk) {
            return Fail(PackageError(program, code));
        }
        // A name holding a path such as '..\\x' is refused here, so the writes below stay inside
        // the folder.
        if (const auto problem = NameProblem(Narrow(name), k > 0); !problem.empty()) {
            return Fail(Display(program) + ": file " + std::to_string(k) + ": " + problem);
        }
        // Names that differ only in case would be one file on the unit, and also in a folder that
        // ignores case.
        if (k > 0 && !dataNames.insert(UnitNameKey(Narrow(name))).second) {
            return Fail(Display(program) + ": file " + std::to_string(k) + ": name '" + Narrow(name) +
                        "' appears twice (names on the unit ignore case)");
        }
        names.push_back(Narrow(name));
    }
    // Everything is read before anything is written, so a damaged record leaves no partial folder.
    std::vector<std::vector<uint8_t>> contents(static_cast<size_t>(fileCount));
    for (int k = 0; k < fileCount; ++k) {
        if (const int result = ReadRecordBytes(platform, program, FileContentsRecordIndex(k), contents[size_t(k)]);
            result != kPackageOk) {
            return Fail(PackageError(program, result));
        }
    }
    std::error_code code;
    // Must be asked before the folder is created, as takeBack removes the folder only if this call
    // made it.
    const bool folderExisted = fs::exists(folder, code);
    fs::create_directories(folder, code);
    // Tests the result of create_directories, which has overwritten the code from the exists call.
    // A folder that is already there is no error.
    if (code) {
        return Fail(Display(folder) + ": cannot be created (" + code.message() + ")");
    }
    const fs::path manifestPath = folder / "manifest.txt";
    // Asked before the first write, so a second extraction into the same folder stops without
    // touching anything.
    if (fs::exists(manifestPath, code)) {
        return Fail(Display(manifestPath) + ": already exists; extract into an empty folder");
    }
    // A write that fails takes back what this call wrote, the folder too if this call made it.
    std::vector<fs::path> written;
    auto takeBack = [&](const std::string& error) {
        // Holds only files that were written completely; WriteNewFile removes the one it failed
        // on. A file that was there before is not in the list and stays.
        for (const auto& path : written) {
            RemoveQuietly(path);
        }
        if (!folderExisted) {
            std::error_code ignored;
            // remove deletes a folder only when it is empty, so files put there by others in the
            // meantime keep it in place.
            fs::remove(folder, ignored);
        }
        return Fail(error);
    };
    for (int k = 0; k < fileCount; ++k) {
        std::string error;
        if (!WriteNewFile(folder / names[size_t(k)], contents[size_t(k)], error)) {
            return takeBack(error);
        }
        written.push_back(folder / names[size_t(k)]);
    }
    // names keeps the package order, firmware first, so a rebuild gives the files the same record
    // positions.
    const std::string manifest = ManifestText(Narrow(flags), Narrow(version), names[0],
                                              std::vector<std::string>(names.begin() + 1, names.end()));
    std::string error;
    // Written last, so a folder with a manifest from this call also has the files it names.
    if (!WriteNewFile(manifestPath, std::vector<uint8_t>(manifest.begin(), manifest.end()), error)) {
        return takeBack(error);
    }
    std::cout << Display(folder) << ": " << fileCount << " files and manifest.txt\n";
    return kExitOk;
}

int Run(const std::vector<fs::path>& args)
{
    auto text = [](const fs::path& p) { return Display(p); };
    if (args.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string command = text(args[0]);
    // The number of arguments must match exactly; anything else falls through to the usage text
    // and exit code 2. args[0] is the command, because main leaves out the program's name.
    if (command == "build" && args.size() == 4) {
        return Build(args[1], args[2], args[3]);
    }
    if (command == "list" && args.size() == 2) {
        return List(args[1]);
    }
    if (command == "verify" && args.size() == 2) {
        return Verify(args[1]);
    }
    if (command == "extract" && args.size() == 4) {
        // Tested before the index form, which takes the same number of arguments and would refuse
        // '--all' as a record index.
        if (text(args[2]) == "--all") {
            return ExtractAll(args[1], args[3]);
        }
        return ExtractOne(args[1], text(args[2]), args[3]);
    }
    std::cerr << kUsage;
    return kExitUsage;
}

}  // namespace

#ifdef _WIN32
// The wide entry point receives the arguments as UTF-16, so file names outside the ANSI code page
// arrive intact. Elsewhere the bytes are taken into the path unchanged.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    std::vector<fs::path> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    // Catches what the commands do not handle themselves, such as running out of memory on a large
    // file, so that it ends with a message and exit code 1 instead of an abort.
    try {
        return Run(args);
    } catch (const std::exception& exception) {
        return Fail(std::string("unexpected failure: ") + exception.what());
    }
}
