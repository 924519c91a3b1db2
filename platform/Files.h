#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Files as the system sees them. Paths are UTF-8 on every platform (on Windows the programs run
// with UTF-8 as their code page, so the C library's narrow calls take them as they are).
// Descriptors are the C library's: read(), write() and close() work on them everywhere.
namespace platform {

// Which file a name or a descriptor leads to, whatever way it was reached (links, "..", hard
// links, a redirection).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    enum class Kind { Regular, Directory, Socket, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    // Last change of the contents, in nanoseconds of the system's own epoch.
    std::int64_t modified = 0;
    FileIdentity identity;
    bool regular() const { return kind == Kind::Regular; }
    bool directory() const { return kind == Kind::Directory; }
};

// Opens a file for reading in binary mode, not inherited by programs this one starts, without
// waiting for a FIFO's writer and never as a controlling terminal. Answers a descriptor, or -1
// with errno set.
int openForReading(const std::string& path);
// Opens a file for writing in place (a device or FIFO, never replaced). -1 with errno set.
int openForWritingInPlace(const std::string& path);

// The status of an open file, or of the file a path leads to (links followed); none with
// errno set when it cannot be had.
std::optional<FileStatus> statusOf(int fd);
std::optional<FileStatus> statusOf(const std::string& path);

// Whether path is a symbolic link that leads nowhere; error is then why (ENOENT for a link to
// nothing). False, error 0, for anything else.
bool isBrokenLink(const std::string& path, int& error);

// A file for reading and writing with no name in the folder, gone when it is closed, whatever
// ends the process. -1 with errno set.
int unnamedFileIn(const std::string& folder);

// Reads or writes at an offset without moving the file position: the count moved, or -1 with
// errno set.
long long readAt(int fd, void* data, std::size_t size, std::int64_t offset);
long long writeAt(int fd, const void* data, std::size_t size, std::int64_t offset);

// Opens a C stream in binary mode ("wb", "rb"...), not inherited. Null with errno set.
std::FILE* openStream(const std::string& path, const char* mode);

// The system's description of an errno value, safe on any thread.
std::string systemMessage(int error);

// Whether a descriptor is a terminal (or a console).
bool isTerminal(int fd);

} // namespace platform
