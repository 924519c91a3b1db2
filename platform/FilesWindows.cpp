/*
 * Implements the file calls on Windows, over Win32 and the C runtime. UTF-8 paths pass through
 * systemPath, which widens them and gives long ones the extended form, before reaching the system.
 * Failed Win32 calls have their error turned into an errno value by errnoFromWindows, so callers
 * see the same kind of answer as on POSIX. Descriptors belong to the C runtime, and the Win32
 * handle behind one is fetched when needed and never closed separately.
 */
#include "Files.h"
#include "WindowsPaths.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>

namespace platform {

std::wstring widen(const std::string& text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The first call only counted the wide characters. As the length was passed explicitly, the
    // count has no terminating NUL and the string is exactly n long.
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The reverse of widen, with the same two calls: one to measure, one to convert.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// Slashes are turned first because the extended form accepts only backslashes, and so that a path
// written //server/share is recognised below as starting with two backslashes.
std::wstring systemPath(const std::string& path) {
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // Short paths keep their form, so that names such as "NUL" or "CON" mean what they mean
    // to every other program.
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\", 0) == 0) return wide;
    // The extended prefix turns off the system's own path parsing, so relative parts and ".." must
    // be resolved before it is added.
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD m = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // The measuring call counts the terminating NUL and the second does not, so this drops it from
    // the end.
    full.resize(m);
    return L"\\\\?\\" + full;
}

// Several Windows errors share one errno value, so the original cannot be recovered from the
// result. Codes not listed become EIO.
int errnoFromWindows(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

namespace {

// The handle stays the caller's to close. On failure errno is set and nothing is returned.
std::optional<FileStatus> statusOfHandle(HANDLE h) {
    FileStatus s;
    const DWORD type = ::GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        // FILE_TYPE_UNKNOWN can be a true answer as well as a failure; only the last error tells
        // them apart.
        if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
            errno = errnoFromWindows(::GetLastError());
            return std::nullopt;
        }
        s.kind = FileStatus::Kind::Other; // a pipe or a console: no identity to compare
        return s;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        errno = errnoFromWindows(::GetLastError());
        return std::nullopt;
    }
    s.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileStatus::Kind::Directory
                                                                : FileStatus::Kind::Regular;
    s.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    s.modified = static_cast<std::int64_t>(ticks) * 100;
    // A file index is unique only within its volume, so the two are kept together, as device and
    // inode are on POSIX.
    s.identity = {info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return s;
}

// Neither caller passes a flag to create or truncate, so the file must exist and keeps its
// contents. Binary mode stops the C runtime from translating line ends, which would make byte
// counts differ from the file's.
int openWide(const std::string& path, int flags) {
    const std::wstring wide = systemPath(path);
    // The C library's open refuses a folder with EACCES; a folder is "a folder" here as on
    // Linux, so that callers can say so.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // When the attributes cannot be read, the open below goes ahead and sets errno for the real
    // cause.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    return ::_wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT);
}

} // namespace

int openForReading(const std::string& path) {
    return openWide(path, _O_RDONLY);
}

int openForWritingInPlace(const std::string& path) {
    return openWide(path, _O_WRONLY);
}

std::optional<FileStatus> statusOf(int fd) {
    // The descriptor still owns this handle, so it must not be closed here.
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::nullopt;
    }
    return statusOfHandle(h);
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Since
// FILE_FLAG_OPEN_REPARSE_POINT is not given, links are followed to their target.
std::optional<FileStatus> statusOf(const std::string& path) {
    // No access asked beyond attributes: a file another program holds open still answers.
    const HANDLE h = ::CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoFromWindows(::GetLastError());
        return std::nullopt;
    }
    auto s = statusOfHandle(h);
    // Kept across the closing, so that the caller sees why statusOfHandle failed.
    const int e = errno;
    ::CloseHandle(h);
    errno = e;
    return s;
}

bool isBrokenLink(const std::string& path, int& error) {
    error = 0;
    const std::wstring wide = systemPath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // These attributes are the link's own, not its target's. A path that does not exist at all
    // leaves here with error 0.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // statusOf follows the link, so its failure means the target cannot be opened, and it has left
    // the reason in errno.
    if (statusOf(path)) return false;
    error = errno;
    return true;
}

// Windows has no call for a file without a name, so this one gets a hidden, random name and is
// deleted by the system when its last handle closes, even if the process dies.
int unnamedFileIn(const std::string& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "\\.veltrano-sheet-" + std::to_string(random());
        // CREATE_NEW fails rather than open a file that is already there, and a share mode of 0
        // keeps others from opening this one while it is in use.
        const HANDLE h = ::CreateFileW(
            systemPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Only a taken name is worth another try; any other failure would meet the next name
            // too.
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            errno = errnoFromWindows(::GetLastError());
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        // On success the descriptor owns the handle, and closing it closes both. On failure
        // nothing else would close the handle, and the file would stay until the process ends.
        if (fd < 0) ::CloseHandle(h);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// Splits the offset into the two 32-bit halves that Win32 takes: 0x120000005 becomes Offset
// 0x20000005 and OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return o;
}

// Win32 counts bytes in 32 bits, and a plain cast would turn 4 GiB into 0. Capping at 1 GiB means
// that a larger request moves only in part, so callers must go by the returned count.
DWORD chunk(std::size_t size) {
    return static_cast<DWORD>(size < 0x40000000u ? size : 0x40000000u);
}

} // namespace

long long readAt(int fd, void* data, std::size_t size, std::int64_t offset) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED o = at(offset);
    DWORD n = 0;
    if (!::ReadFile(h, data, chunk(size), &n, &o)) {
        // With an explicit offset, reading at or past the end is reported as an error; it becomes
        // 0 here, as pread answers.
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = errnoFromWindows(::GetLastError());
        return -1;
    }
    return n;
}

long long writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED o = at(offset);
    DWORD n = 0;
    // As in readAt, a request above 1 GiB is cut by chunk, so a successful write can be shorter
    // than size.
    if (!::WriteFile(h, data, chunk(size), &n, &o)) {
        errno = errnoFromWindows(::GetLastError());
        return -1;
    }
    return n;
}

std::FILE* openStream(const std::string& path, const char* mode) {
    // "N": not inherited by programs this one starts.
    return ::_wfopen(systemPath(path).c_str(), (widen(mode) + L"bN").c_str());
}

std::string systemMessage(int error) {
    char buf[256] = {};
    // Should the runtime give no text, the number itself is still reported.
    if (::strerror_s(buf, sizeof buf, error) != 0) return "error " + std::to_string(error);
    return buf;
}

bool isTerminal(int fd) {
    // _isatty promises only a nonzero value for a character device, so the test is against 0, not
    // 1.
    return ::_isatty(fd) != 0;
}

} // namespace platform
