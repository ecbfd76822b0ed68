#pragma once
// A signed program carries an Authenticode certificate table behind its package: the signing
// tool appends it as the last thing in the file and names it in the PE security directory.
// For the package reader such a program ends where that table begins.
#include <cstdint>

#include "platform/PackagePlatform.h"

// The PE security directory entry of a program file, as its headers name it.
struct SecurityDirectory {
    enum class Kind {
        Unreadable,  // no PE headers could be read
        None,        // the headers have no security directory entry, or an empty one
        Table,       // it names a certificate table inside the file that ends the file
        Elsewhere,   // it names something else: beyond the file, not ending it, or half empty
    };
    Kind kind = Kind::Unreadable;
    uint32_t offset = 0;  // a file offset, not an RVA
    uint32_t size = 0;
};

// The security directory from the PE headers at the start of `file`, which must be freshly
// opened (read position 0) and `fileSize` bytes long. Reads with relative seeks only and never
// more than the headers.
SecurityDirectory ReadSecurityDirectory(IInputFile& file, uint32_t fileSize);

// Size of the certificate table that ends the program file, from the PE headers at the start
// of `file`, which must be freshly opened (read position 0) and `fileSize` bytes long; 0 when
// there is none. A security directory that points outside the file, or a table that does not
// end exactly at the end of the file, counts as none. Reads with relative seeks only and never
// more than the headers.
uint32_t TrailingCertificateTableSize(IInputFile& file, uint32_t fileSize);

// The program file up to the end of its package: seeks from the end count from the start of a
// trailing certificate table, and reads stop there. Without a table every call goes straight
// to the file, so an unsigned program is read exactly as it always was.
class PackageSpanFile final : public IInputFile {
public:
    // Finds the certificate table of the freshly opened `file` (see above).
    PackageSpanFile(IInputFile& file, uint32_t fileSize);
    PackageSpanFile(const PackageSpanFile&) = delete;
    PackageSpanFile& operator=(const PackageSpanFile&) = delete;

    uint32_t CertificateTableSize() const { return m_tableSize; }
    // Where the package ends: the file size, or the start of the certificate table.
    uint32_t PackageEnd() const { return m_fileSize - m_tableSize; }

    bool Seek(int64_t offset, Origin origin) override;
    int64_t Tell() override;
    size_t Read(void* buffer, size_t size) override;

private:
    IInputFile& m_file;
    uint32_t m_fileSize;
    uint32_t m_tableSize;
};
