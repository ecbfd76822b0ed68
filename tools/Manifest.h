#pragma once
// The package manifest: what goes into a package, and where its files come from.
//
//   # comment
//   flags    = 3
//   version  = 1.05
//   firmware = QVR482TN.XFW                  (source file of the same name beside the manifest)
//   data     = JIS01.DAT | data/jis01.dat    (name on the unit | source file)
//
// Names are written to the unit, so they are plain file names in ASCII (the unit's record
// texts are read in the user's ANSI code page, which agrees with ASCII everywhere).
#include <cstdint>
#include <string>
#include <vector>

#include "ToolFiles.h"

struct ManifestFile {
    std::string name;  // on the unit
    fs::path source;
    std::vector<uint8_t> contents;
};

struct Manifest {
    std::string flags;
    std::string version;
    ManifestFile firmware;
    std::vector<ManifestFile> dataFiles;
};

// Reads and checks the manifest and every file it names. On failure, `errors` names each
// problem with its file (and line).
bool LoadManifest(const fs::path& path, Manifest& manifest, std::vector<std::string>& errors);

// The plain records of the package the manifest describes.
std::vector<std::vector<uint8_t>> ManifestRecords(const Manifest& manifest);

// Checks a name that would be written on the unit; empty when it is acceptable.
std::string NameProblem(const std::string& name, bool dataFile);

// Names on the unit ignore case: two names with the same key are the same file there.
std::string UnitNameKey(const std::string& name);

// Text of a manifest that rebuilds the given package contents from files named like on the unit.
std::string ManifestText(const std::string& flags, const std::string& version, const std::string& firmwareName,
                         const std::vector<std::string>& dataNames);
