/*
 * Turns a text manifest into the plain records of an update package, and writes such a text back
 * for extracted contents. Loading goes line by line, reads the named source files into memory and
 * gathers problems instead of stopping at the first bad line. Building the records does no checks
 * of its own, so it needs a manifest that loaded without errors. The name check and the
 * case-folded key also serve verifying and extracting, so a name is judged alike in both
 * directions.
 */
#include "Manifest.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "package/FileNameRules.h"
#include "package/PackageFormat.h"
#include "package/RecordCatalogue.h"

namespace {

// '\r' counts as blank because getline leaves it at the end of a line from a file with Windows
// line ends. Text that is all blanks gives an empty string.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Copies char by char without decoding, which is right for ASCII alone. Callers check first:
// NameProblem rejects other bytes, and the version line tests IsVersionText before it widens the
// value.
std::wstring Widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Nine digits keep the value inside a 32-bit int: 999999999 is below 2147483647. A sign or empty
// text is refused.
bool IsDecimalInteger(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

bool IsVersionText(const std::string& text)
{
    const auto point = text.find('.');
    if (point == std::string::npos || point == 0 || point + 1 == text.size() || text.size() > 12) {
        return false;
    }
    // Removes the first point only, so a second one is left among the digits and fails the test:
    // '1.05' becomes '105' and passes, '1.0.5' becomes '10.5' and does not.
    const std::string digits = text.substr(0, point) + text.substr(point + 1);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string UnitNameKey(const std::string& name)
{
    // Folds a to z by hand, so the key does not depend on the locale. That is enough for names
    // that passed NameProblem, which are ASCII.
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return upper;
}

std::string NameProblem(const std::string& name, bool dataFile)
{
    // The char must be unsigned: bytes above 0x7f would be negative where char is signed, and the
    // message would then rest on the wrong comparison.
    for (const unsigned char c : name) {
        if (c < 0x20 || c > 0x7e) {
            return "'" + name + "' is not a printable ASCII name";
        }
    }
    const std::wstring wide = Widen(name);
    if (!IsPlainDeviceFileName(wide)) {
        return "'" + name + "' is not a plain file name (empty, a path, '.' or '..', a character Windows forbids, "
               "a trailing dot or space, or a reserved device name)";
    }
    // Data files sit one folder deeper: their prefix is nine characters longer than the
    // firmware's, so the two kinds of name need separate length checks.
    if (dataFile ? !DataFileNameFitsUnitPath(wide) : !FirmwareNameFitsUnitPath(wide)) {
        return "'" + name + "' is too long for the unit's 256-unit path (" +
               (dataFile ? "X:\\482TN_UP\\name" : "X:\\name") + ")";
    }
    return std::string();
}

bool LoadManifest(const fs::path& path, Manifest& manifest, std::vector<std::string>& errors)
{
    // Clears what an earlier load left, since data files are appended below.
    manifest = Manifest{};
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, bytes, error)) {
        errors.push_back(error);
        return false;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string where = Display(path);
    bool haveFlags = false;
    bool haveVersion = false;
    int firmwareLines = 0;
    std::set<std::string> seenNames;

    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string at = where + ":" + std::to_string(number) + ": ";
        const std::string content = Trim(line);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        // Splits at the first '=', so a value may contain further ones.
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            errors.push_back(at + "expected 'key = value'");
            continue;
        }
        const std::string key = Trim(content.substr(0, equals));
        const std::string value = Trim(content.substr(equals + 1));
        if (key == "flags") {
            if (haveFlags) {
                errors.push_back(at + "flags given twice");
            } else if (!IsDecimalInteger(value)) {
                errors.push_back(at + "flags '" + value + "' is not a decimal integer");
            }
            // Set for a bad value too; otherwise the check after the loop would also report the
            // line as missing. The version line does the same.
            haveFlags = true;
            manifest.flags = value;
        } else if (key == "version") {
            if (haveVersion) {
                errors.push_back(at + "version given twice");
            } else if (!IsVersionText(value) || PackageVersionNumber(Widen(value)) <= 0) {
                errors.push_back(at + "version '" + value + "' is not a positive number with a decimal point, such as 1.05");
            }
            haveVersion = true;
            manifest.version = value;
        } else if (key == "firmware" || key == "data") {
            const bool dataFile = key == "data";
            const auto bar = value.find('|');
            ManifestFile file;
            // With no bar, substr takes the whole value and the source gets the unit's name.
            // 'JIS01.DAT | data/jis01.dat' gives the name 'JIS01.DAT' and the source
            // 'data/jis01.dat'.
            file.name = Trim(value.substr(0, bar));
            const std::string source = bar == std::string::npos ? file.name : Trim(value.substr(bar + 1));
            if (const auto problem = NameProblem(file.name, dataFile); !problem.empty()) {
                errors.push_back(at + problem);
                continue;
            }
            // The key is entered before the source is read, so a repeated name is reported even
            // when the first line's file failed. The firmware name is not entered, as it goes to
            // another folder on the unit.
            if (dataFile && !seenNames.insert(UnitNameKey(file.name)).second) {
                errors.push_back(at + "data file name '" + file.name + "' is given twice (names on the unit ignore case)");
                continue;
            }
            if (source.empty()) {
                errors.push_back(at + "no source file for '" + file.name + "'");
                continue;
            }
            // A relative source counts from the manifest's folder, not from the current directory.
            file.source = fs::path(source).is_absolute() ? fs::path(source) : folder / source;
            if (!ReadWholeFile(file.source, file.contents, error)) {
                errors.push_back(at + error);
                continue;
            }
            if (file.contents.empty()) {
                errors.push_back(at + Display(file.source) + ": the file is empty; an empty record cannot be delivered as a file");
                continue;
            }
            // 0x7fffffff is the largest signed 32-bit value.
            if (file.contents.size() > 0x7fffffffu) {
                errors.push_back(at + Display(file.source) + ": the file is too large for a package");
                continue;
            }
            if (dataFile) {
                manifest.dataFiles.push_back(std::move(file));
            } else {
                // Reached only by a firmware line that passed the checks above.
                ++firmwareLines;
                manifest.firmware = std::move(file);
            }
        } else {
            errors.push_back(at + "unknown key '" + key + "' (expected flags, version, firmware or data)");
        }
    }
    if (!haveFlags) {
        errors.push_back(where + ": no 'flags' line");
    }
    if (!haveVersion) {
        errors.push_back(where + ": no 'version' line");
    }
    // A rejected firmware line is not counted, so with other errors present this message could
    // wrongly say that none was found. It is held back until the rest is in order.
    if (firmwareLines != 1 && errors.empty()) {
        errors.push_back(where + ": exactly one 'firmware' line is needed, found " + std::to_string(firmwareLines));
    }
    // Three leading records plus a name and a contents record per file, firmware included: 47 data
    // files make 3 + 2 * 48 = 99 records, 48 make 101.
    const size_t records = 3 + 2 * (1 + manifest.dataFiles.size());
    if (records > kPackageMaxRecords) {
        errors.push_back(where + ": " + std::to_string(manifest.dataFiles.size()) + " data files make " +
                         std::to_string(records) + " records; a package holds at most " +
                         std::to_string(kPackageMaxRecords) + " (47 data files)");
    }
    return errors.empty();
}

std::vector<std::vector<uint8_t>> ManifestRecords(const Manifest& manifest)
{
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<std::vector<uint8_t>> records;
    // The order is the package layout: flags, version, file count, then name and contents in
    // pairs, firmware first. With two data files the count is '3' and there are 9 records. The
    // texts carry no terminator.
    records.push_back(text(manifest.flags));
    records.push_back(text(manifest.version));
    records.push_back(text(std::to_string(1 + manifest.dataFiles.size())));
    records.push_back(text(manifest.firmware.name));
    records.push_back(manifest.firmware.contents);
    for (const auto& file : manifest.dataFiles) {
        records.push_back(text(file.name));
        records.push_back(file.contents);
    }
    return records;
}

std::string ManifestText(const std::string& flags, const std::string& version, const std::string& firmwareName,
                         const std::vector<std::string>& dataNames)
{
    std::string text = "# Extracted by qvrpack; 'qvrpack build' rebuilds the same package from this folder.\n";
    text += "flags = " + flags + "\n";
    text += "version = " + version + "\n";
    text += "firmware = " + firmwareName + "\n";
    // No source part is written, so LoadManifest looks for files with the unit's names beside the
    // manifest, which is where ExtractAll puts them.
    for (const auto& name : dataNames) {
        text += "data = " + name + "\n";
    }
    return text;
}
