#include "platform/posix/PackagePlatformPosix.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PosixInputFile final : public IInputFile {
public:
    explicit PosixInputFile(int descriptor) : m_descriptor(descriptor) {}
    ~PosixInputFile() override { ::close(m_descriptor); }
    PosixInputFile(const PosixInputFile&) = delete;
    PosixInputFile& operator=(const PosixInputFile&) = delete;

    bool Seek(int64_t offset, Origin origin) override
    {
        const int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
        return ::lseek(m_descriptor, off_t(offset), whence) != off_t(-1);
    }

    int64_t Tell() override { return int64_t(::lseek(m_descriptor, 0, SEEK_CUR)); }

    size_t Read(void* buffer, size_t size) override
    {
        size_t total = 0;
        while (total < size) {
            const ssize_t got = ::read(m_descriptor, static_cast<char*>(buffer) + total, size - total);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            total += size_t(got);
        }
        return total;
    }

private:
    int m_descriptor;
};

class PosixOutputFile final : public IOutputFile {
public:
    explicit PosixOutputFile(int descriptor) : m_descriptor(descriptor) {}
    ~PosixOutputFile() override { Close(); }
    PosixOutputFile(const PosixOutputFile&) = delete;
    PosixOutputFile& operator=(const PosixOutputFile&) = delete;

    size_t Write(const void* data, size_t size) override
    {
        size_t total = 0;
        while (m_descriptor >= 0 && total < size) {
            const ssize_t put = ::write(m_descriptor, static_cast<const char*>(data) + total, size - total);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                m_failed = true;
                break;
            }
            total += size_t(put);
        }
        return total;
    }

    bool Close() override
    {
        if (m_descriptor >= 0) {
            if (::close(m_descriptor) != 0) {
                m_failed = true;
            }
            m_descriptor = -1;
        }
        return !m_failed;
    }

private:
    int m_descriptor;
    bool m_failed = false;
};

std::atomic<unsigned> g_temporaryCounter{0};

}  // namespace

namespace package_posix {

std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        auto c = uint32_t(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = uint8_t(text[i]);
        size_t extra = 0;
        uint32_t c = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= extra && i + j < text.size() && (uint8_t(text[i + j]) & 0xC0) == 0x80; ++j) {
            c = (c << 6) | (uint8_t(text[i + j]) & 0x3F);
        }
        if (j <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(wchar_t(0xFFFD));
            i += j;
            continue;
        }
        out.push_back(wchar_t(c));
        i += j;
    }
    return out;
}

std::wstring Latin1ToWide(const char* bytes, size_t length)
{
    std::wstring out(length, L'\0');
    for (size_t i = 0; i < length; ++i) {
        out[i] = wchar_t(uint8_t(bytes[i]));
    }
    return out;
}

std::unique_ptr<IInputFile> OpenPosixInputFile(const std::wstring& path)
{
    const int descriptor = ::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    return std::make_unique<PosixInputFile>(descriptor);
}

std::unique_ptr<IOutputFile> CreateNewTemporaryFileIn(const std::wstring& folder, std::wstring& path)
{
    std::wstring prefix = folder;
    if (prefix.empty() || prefix.back() != L'/') {
        prefix.push_back(L'/');
    }
    prefix += L"__idl";
    // Names already in use are skipped; the bound only stops a folder that refuses every
    // name from keeping us here forever.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const unsigned number = ++g_temporaryCounter;
        std::wstring candidate = prefix + std::to_wstring(number);
        const int descriptor =
            ::open(WideToUtf8(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            path = std::move(candidate);
            return std::make_unique<PosixOutputFile>(descriptor);
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

std::wstring PosixTemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return Utf8ToWide(folder != nullptr && *folder != '\0' ? folder : "/tmp");
}

}  // namespace package_posix

using namespace package_posix;

std::wstring PackagePlatformPosix::ModuleFilePath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? Utf8ToWide(std::string(buffer, size_t(length))) : std::wstring();
}

bool PackagePlatformPosix::FileSize(const std::wstring& path, uint64_t& size)
{
    struct stat status {};
    if (::stat(WideToUtf8(path).c_str(), &status) != 0) {
        return false;
    }
    size = uint64_t(status.st_size);
    return true;
}

std::unique_ptr<IInputFile> PackagePlatformPosix::OpenForReading(const std::wstring& path)
{
    return OpenPosixInputFile(path);
}

std::unique_ptr<IOutputFile> PackagePlatformPosix::CreateTemporaryFile(std::wstring& path)
{
    return CreateNewTemporaryFileIn(PosixTemporaryFolder(), path);
}

bool PackagePlatformPosix::RemoveFile(const std::wstring& path)
{
    return ::unlink(WideToUtf8(path).c_str()) == 0;
}

std::wstring PackagePlatformPosix::AnsiToWide(const char* bytes, size_t length)
{
    return Latin1ToWide(bytes, length);
}
