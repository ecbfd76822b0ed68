/*
 * Reads whole files and creates new ones for the package tool, with one set of functions over the
 * Windows and POSIX calls. Writing goes through a small owner of the open file that refuses an
 * existing path and reports flush and close failures. An output is replaced in two steps: its
 * parts go to a temporary file in the target's folder, and a rename puts that file in place once
 * the caller has checked it. Failures come back as false with a message that names the path.
 */
#include "ToolFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/PackagePlatformPosix.h"
#endif

namespace {

#ifdef _WIN32
std::string LastErrorText()
{
    // Taken first, because later system calls may change the last error.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast; LocalFree must release it. A length of 0 means there is no
    // text, and the number is shown instead.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    if (buffer) {
        LocalFree(buffer);
    }
    // System messages end in a line break, which would split the error line they are placed in.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return fs::path(text).u8string();
}

// A new file, never an existing one; closed with the object.
class NewFile {
public:
    // CREATE_NEW fails if the path exists, so the check and the creation are one step. Share mode
    // 0 keeps others from opening the file until it is closed.
    explicit NewFile(const fs::path& path)
        : m_handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~NewFile() { Close(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool Write(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5
            // GiB takes three calls when each one writes its full piece.
            const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            // A successful call that wrote nothing counts as failure, or the loop would never end.
            if (!WriteFile(m_handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    // Callers that need to know whether the data reached the disk must call this themselves, as
    // the destructor drops the result. A second call does nothing and returns true.
    bool Close()
    {
        if (!IsOpen()) {
            return true;
        }
        const bool flushed = FlushFileBuffers(m_handle) != 0;
        // Closed even when the flush failed, so the handle is not leaked.
        const bool closed = CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return flushed && closed;
    }

private:
    HANDLE m_handle;
};
#else
std::string LastErrorText()
{
    return std::strerror(errno);
}

class NewFile {
public:
    // O_CREAT with O_EXCL fails if anything has that name, a dangling symbolic link included. The
    // umask may narrow the 0644 mode.
    explicit NewFile(const fs::path& path)
        : m_descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
    {
    }
    ~NewFile() { Close(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    bool IsOpen() const { return m_descriptor >= 0; }
    bool Write(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(m_descriptor, bytes.data() + done, bytes.size() - done);
            // A signal interrupted the call before it wrote anything; the same bytes are tried
            // again.
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            done += size_t(written);
        }
        return true;
    }
    bool Close()
    {
        if (!IsOpen()) {
            return true;
        }
        const bool synced = ::fsync(m_descriptor) == 0;
        const bool closed = ::close(m_descriptor) == 0;
        m_descriptor = -1;
        return synced && closed;
    }

private:
    int m_descriptor;
};
#endif

// Gives a new number per attempt within this process. A file left by another run can still hold
// the name, which WriteTemporaryBeside handles.
std::atomic<unsigned> g_temporaryNumber{0};

}  // namespace

fs::path PathFromWide(const std::wstring& text)
{
#ifdef _WIN32
    return fs::path(text);
#else
    return fs::path(package_posix::WideToUtf8(text));
#endif
}

std::wstring WideFromPath(const fs::path& path)
{
#ifdef _WIN32
    return path.wstring();
#else
    return package_posix::Utf8ToWide(path.string());
#endif
}

std::string Display(const fs::path& path)
{
#ifdef _WIN32
    const auto text = path.u8string();
    // Copying by iterators works whether u8string yields char or char8_t elements.
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code code;
    const auto status = fs::status(path, code);
    if (code || !fs::exists(status)) {
        error = Display(path) + ": no such file";
        return false;
    }
    // Rejects folders and devices before the stream is opened; on POSIX a folder may open and fail
    // only when read. A symbolic link is judged by its target.
    if (!fs::is_regular_file(status)) {
        error = Display(path) + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = Display(path) + ": cannot be opened for reading";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = Display(path) + ": read error";
        return false;
    }
    return true;
}

bool WriteNewFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    NewFile file(path);
    if (!file.IsOpen()) {
        error = Display(path) + ": cannot be created (" + LastErrorText() + "); an existing file is never replaced";
        return false;
    }
    // Close is part of the test because a flush can fail after the writes succeeded.
    if (!file.Write(bytes) || !file.Close()) {
        error = Display(path) + ": write failed (" + LastErrorText() + ")";
        // Closes the file if Write failed and Close was skipped above. On Windows it could not be
        // deleted while open with share mode 0.
        file.Close();
        RemoveQuietly(path);
        return false;
    }
    return true;
}

bool WriteTemporaryBeside(const fs::path& target, const std::vector<const std::vector<uint8_t>*>& parts,
                          fs::path& temporary, std::string& error)
{
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The same folder keeps the later rename on one volume. For 'out.exe' the first name is
        // 'out.exe.qvrpack-1.tmp'.
        fs::path candidate = folder / (target.filename().string() + ".qvrpack-" +
                                       std::to_string(++g_temporaryNumber) + ".tmp");
        NewFile file(candidate);
        if (!file.IsOpen()) {
            std::error_code code;
            // A taken name leads to the next number; if nothing is there, another name would not
            // help, so the error is returned.
            if (fs::exists(candidate, code)) {
                continue;
            }
            error = Display(candidate) + ": cannot be created (" + LastErrorText() + ")";
            return false;
        }
        bool ok = true;
        for (const auto* part : parts) {
            ok = ok && file.Write(*part);
        }
        // Close stands first so that it runs after a failed write too.
        ok = file.Close() && ok;
        if (!ok) {
            error = Display(candidate) + ": write failed (" + LastErrorText() + ")";
            RemoveQuietly(candidate);
            return false;
        }
        // Set only on success; from here the caller must rename or remove the file.
        temporary = candidate;
        return true;
    }
    error = Display(folder) + ": no free temporary name";
    return false;
}

bool RenameOver(const fs::path& from, const fs::path& to, std::string& error)
{
#ifdef _WIN32
    // WRITE_THROUGH makes the call return only after the move is on disk. Without COPY_ALLOWED, a
    // move to another volume fails instead of becoming a copy.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Display(to) + ": cannot be replaced (" + LastErrorText() + ")";
        return false;
    }
#else
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // new one.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = Display(to) + ": cannot be replaced (" + LastErrorText() + ")";
        return false;
    }
#endif
    return true;
}

void RemoveQuietly(const fs::path& path)
{
    // The error code overload does not throw on a failed removal, so cleanup cannot hide the error
    // that led to it.
    std::error_code code;
    fs::remove(path, code);
}
