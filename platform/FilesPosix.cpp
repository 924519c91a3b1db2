/*
 * Implements the file calls on POSIX systems, mostly as thin wrappers that leave errno as the
 * system set it. Both forms of statusOf go through statusFrom, so a descriptor and a path that
 * lead to the same file give equal identities.
 */
#include "Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

FileStatus statusFrom(const struct stat& st) {
    FileStatus s;
    s.kind = S_ISREG(st.st_mode)    ? FileStatus::Kind::Regular
             : S_ISDIR(st.st_mode)  ? FileStatus::Kind::Directory
             : S_ISSOCK(st.st_mode) ? FileStatus::Kind::Socket
                                    : FileStatus::Kind::Other;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // An inode number is unique only within its device, so both are needed to tell files apart.
    s.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return s;
}

} // namespace

int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

int openForWritingInPlace(const std::string& path) {
    // Neither O_CREAT nor O_TRUNC: the path must exist already, and its contents are not cut.
    // Without O_NONBLOCK, opening a FIFO waits for a reader.
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

std::optional<FileStatus> statusOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return statusFrom(st);
}

std::optional<FileStatus> statusOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return statusFrom(st);
}

bool isBrokenLink(const std::string& path, int& error) {
    error = 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    // lstat looked at the link itself; stat follows it, so its failure means the target cannot be
    // reached, and errno says why.
    if (::stat(path.c_str(), &st) == 0) return false;
    error = errno;
    return true;
}

int unnamedFileIn(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors are how a kernel or file system without O_TMPFILE answers; others, such
    // as a missing folder, are final.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = (std::filesystem::path(folder) / ".veltrano-sheet-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Once unlinked, the file lives on only through the descriptor. mkostemp has replaced the X's
    // in name, so this is the file it made.
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

long long readAt(int fd, void* data, std::size_t size, std::int64_t offset) {
    // May move fewer bytes than asked, and gives 0 at the end of the file.
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}

long long writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

std::FILE* openStream(const std::string& path, const char* mode) {
    // The "e" is glibc's close-on-exec flag: "rb" becomes "rbe".
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

std::string systemMessage(int error) {
    char buf[256];
    // The GNU variant: answers either buf or a static text.
    return ::strerror_r(error, buf, sizeof buf);
}

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

} // namespace platform
