#include "FileWrite.h"

#include "Files.h"
#include "ImageError.h"
#include "Process.h"
#include "WindowsPaths.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <random>
#include <set>

namespace image {
namespace {

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    throw FCreateError("Cannot create file \"" + path + "\". " + systemMessage(error));
}

[[noreturn]] void cannotCreateLastError(const std::string& path) {
    cannotCreate(path, platform::errnoFromWindows(::GetLastError()));
}

// Temporary files of writes under way, for a stop request to remove. The console's handler
// runs on a thread of its own, so a lock suffices; once it has taken the table the process is
// ending, and nothing is added.
std::mutex g_pendingLock;
std::set<std::wstring>* g_pending = new std::set<std::wstring>; // outlives every static
bool g_ending = false;

void removePendingAndEnd(int sig) {
    {
        const std::lock_guard lock(g_pendingLock);
        g_ending = true;
        for (const std::wstring& path : *g_pending)
            ::DeleteFileW(path.c_str());
    }
    platform::endAsStopped(sig);
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close() {
        const bool ok = !valid() || ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }
    void reset(HANDLE h) {
        close();
        h_ = h;
    }

private:
    HANDLE h_;
};

void produceInto(HANDLE h, const std::string& name, const ByteProducer& produce) {
    produce([h, &name](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            DWORD n = 0;
            if (!::WriteFile(h, data, piece, &n, nullptr) || n == 0) {
                throw WriteError(name, systemMessage(platform::errnoFromWindows(::GetLastError())));
            }
            data += n;
            size -= n;
        }
    });
}

// A temporary file beside the target: registered for removal on a stop request while it lives,
// removed on destruction unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::wstring& target, const std::string& shown) {
        const std::size_t slash = target.find_last_of(L'\\');
        const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
        const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && !handle_.valid(); ++attempt) {
            path_ = folder + L"." + name + L"." + std::to_wstring(random()) + L".tmp";
            const std::lock_guard lock(g_pendingLock);
            if (g_ending) break;
            handle_.reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.valid()) {
                g_pending->insert(path_);
            } else if (::GetLastError() != ERROR_FILE_EXISTS) {
                break;
            }
        }
        if (!handle_.valid()) cannotCreateLastError(shown);
    }
    ~TemporaryFile() {
        handle_.close();
        const std::lock_guard lock(g_pendingLock);
        if (!kept_) ::DeleteFileW(path_.c_str());
        g_pending->erase(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    HANDLE handle() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    bool close() { return handle_.close(); }
    void keep() { kept_ = true; }

private:
    Handle handle_{INVALID_HANDLE_VALUE};
    std::wstring path_;
    bool kept_ = false;
};

void writeThroughTemporary(const std::wstring& target, bool exists, const std::string& shown,
                           const ByteProducer& produce) {
    TemporaryFile tmp(target, shown);
    produceInto(tmp.handle(), shown, produce);
    if (!::FlushFileBuffers(tmp.handle()) || !tmp.close()) {
        throw WriteError(shown, systemMessage(platform::errnoFromWindows(::GetLastError())));
    }
    // ReplaceFileW keeps what the earlier file had (its permissions, its creation time), and
    // leaves it whole when it fails without a backup name.
    const bool replaced =
        exists ? ::ReplaceFileW(target.c_str(), tmp.path().c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
                     ::MoveFileExW(tmp.path().c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               : ::MoveFileExW(tmp.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!replaced) cannotCreateLastError(shown);
    tmp.keep();
}

std::wstring finalPath(HANDLE h) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                    FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n + 1);
    }
}

} // namespace

std::optional<std::string> resolvedOutputPath(const std::string& path) {
    const std::wstring wide = platform::systemPath(path);
    // The file itself when it is there, else its folder: links and junctions followed by the
    // system, and the case of each name as the disk has it.
    Handle file(::CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring resolved;
    if (file.valid()) {
        resolved = finalPath(file.get());
    } else {
        const std::size_t slash = wide.find_last_of(L"\\:");
        const std::wstring folder = slash == std::wstring::npos ? L"." : wide.substr(0, slash + 1);
        Handle dir(::CreateFileW(folder.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dir.valid()) return std::nullopt;
        resolved = finalPath(dir.get());
        if (resolved.empty()) return std::nullopt;
        const std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
        if (!name.empty()) resolved += L"\\" + name;
    }
    if (resolved.empty()) return std::nullopt;
    // Names differing only in case are one file.
    ::CharLowerBuffW(resolved.data(), static_cast<DWORD>(resolved.size()));
    return platform::narrow(resolved);
}

void writeFileAtomically(const std::string& path, const ByteProducer& bytes) {
    const std::wstring target = platform::systemPath(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_FILE_NOT_FOUND) cannotCreate(path, platform::errnoFromWindows(e));
        writeThroughTemporary(target, false, path, bytes);
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) cannotCreate(path, EISDIR);
    if (attributes & FILE_ATTRIBUTE_READONLY) cannotCreate(path, EACCES);
    // A device ("NUL", "CON", a named pipe) takes the bytes as they are.
    Handle existing(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (existing.valid() && ::GetFileType(existing.get()) != FILE_TYPE_DISK) {
        produceInto(existing.get(), path, bytes);
        return;
    }
    existing.close();
    writeThroughTemporary(target, true, path, bytes);
}

void installWriteSignalHandlers() {
    // Pictures and reports are bytes, never text with line endings to translate.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    platform::onStopRequests(removePendingAndEnd);
}

} // namespace image
