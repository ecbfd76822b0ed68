/*
 * Walks the PE headers of a program file to its security directory entry, and presents the file as
 * if a certificate table at its end were not there. ReadSecurityDirectory classifies the entry,
 * TrailingCertificateTableSize reduces it to a size, and PackageSpanFile takes that size once, at
 * construction, to shift seeks from the end and cut reads short. Construction moves the file's
 * position, so seek before reading the package.
 */
#include "package/SignedProgram.h"

#include <cstring>

namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kPeOffsetField = 0x3c;
constexpr size_t kPeHeadSize = 24;  // "PE\0\0" and the file header
constexpr size_t kOptionalSizeField = 20;
constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr uint32_t kSecurityDirectory = 4;
// Data directories start at 96 (PE32) or 112 (PE32+) bytes into the optional header; the
// security directory is the fifth of them, 8 bytes each.
constexpr size_t kOptionalPrefixMax = 112 + (kSecurityDirectory + 1) * 8;

uint32_t Word(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint16_t Half(const uint8_t* bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}

}  // namespace

SecurityDirectory ReadSecurityDirectory(IInputFile& file, uint32_t fileSize)
{
    SecurityDirectory directory;
    // Only relative seeks: the reader's own seeks from the start and the end stay as they were.
    uint8_t dos[kDosHeaderSize];
    if (file.Read(dos, sizeof(dos)) != sizeof(dos) || dos[0] != 'M' || dos[1] != 'Z') {
        return directory;
    }
    const uint32_t peOffset = Word(dos + kPeOffsetField);
    // The DOS header has just been read, so the position is 64 and the seek covers only the rest;
    // a smaller offset would point back into that header.
    if (peOffset < kDosHeaderSize || peOffset >= fileSize ||
        !file.Seek(int64_t(peOffset) - int64_t(kDosHeaderSize), IInputFile::Origin::Current)) {
        return directory;
    }
    uint8_t head[kPeHeadSize];
    if (file.Read(head, sizeof(head)) != sizeof(head) || std::memcmp(head, "PE\0\0", 4) != 0) {
        return directory;
    }
    const size_t optionalSize = Half(head + kOptionalSizeField);
    uint8_t optional[kOptionalPrefixMax];
    // At most 152 bytes are read, enough for the fifth entry in either format; a shorter optional
    // header is read only to its own end.
    const size_t wanted = optionalSize < sizeof(optional) ? optionalSize : sizeof(optional);
    if (wanted < 2 || file.Read(optional, wanted) != wanted) {
        return directory;
    }
    const uint16_t magic = Half(optional);
    size_t directories = 0;
    if (magic == kPe32Magic) {
        directories = 96;
    } else if (magic == kPe32PlusMagic) {
        directories = 112;
    } else {
        return directory;
    }
    const size_t security = directories + kSecurityDirectory * 8;
    // The entry count lies in the four bytes before the first directory. A PE32 header needs 136
    // bytes and a count of at least five to hold this entry.
    if (wanted < security + 8 || Word(optional + directories - 4) <= kSecurityDirectory) {
        directory.kind = SecurityDirectory::Kind::None;
        return directory;
    }
    // The directory's address is a file offset, not an RVA.
    directory.offset = Word(optional + security);
    directory.size = Word(optional + security + 4);
    // The sum below is taken in 64 bits so that it cannot wrap. In a file of 1000 bytes, offset
    // 900 with size 100 is a table; with size 90 it is not.
    if (directory.offset == 0 && directory.size == 0) {
        directory.kind = SecurityDirectory::Kind::None;
    } else if (directory.offset == 0 || directory.size == 0 ||
               uint64_t(directory.offset) + directory.size != fileSize) {
        directory.kind = SecurityDirectory::Kind::Elsewhere;
    } else {
        directory.kind = SecurityDirectory::Kind::Table;
    }
    return directory;
}

uint32_t TrailingCertificateTableSize(IInputFile& file, uint32_t fileSize)
{
    const SecurityDirectory directory = ReadSecurityDirectory(file, fileSize);
    return directory.kind == SecurityDirectory::Kind::Table ? directory.size : 0;
}

PackageSpanFile::PackageSpanFile(IInputFile& file, uint32_t fileSize)
    : m_file(file), m_fileSize(fileSize), m_tableSize(TrailingCertificateTableSize(file, fileSize))
{
}

bool PackageSpanFile::Seek(int64_t offset, Origin origin)
{
    if (origin == Origin::End) {
        // With a table of 100 bytes, 8 before the end becomes 108 before the file's real end.
        offset -= m_tableSize;
    }
    return m_file.Seek(offset, origin);
}

int64_t PackageSpanFile::Tell()
{
    return m_file.Tell();
}

size_t PackageSpanFile::Read(void* buffer, size_t size)
{
    if (m_tableSize == 0) {
        return m_file.Read(buffer, size);
    }
    const int64_t position = m_file.Tell();
    const int64_t end = PackageEnd();
    if (position < 0 || position >= end) {
        return 0;
    }
    // At position 890 with the package ending at 900, a request for 64 bytes is cut to 10.
    const auto available = uint64_t(end - position);
    return m_file.Read(buffer, size < available ? size : size_t(available));
}
