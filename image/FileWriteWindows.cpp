#include "FileWrite.h"

#include "Files.h"
#include "ImageError.h"
#include "Process.h"
#include "WindowsPaths.h"

#include <windows.h>

#include <cerrno>
#include <cwchar>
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
        // Eight characters longer than the name, as on Linux: a name near the system's limit
        // of 255 still has room for its temporary.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && !handle_.valid(); ++attempt) {
            wchar_t suffix[8];
            std::swprintf(suffix, 8, L".%06x", random() & 0xFFFFFFu);
            path_ = folder + L"." + name + suffix;
            const std::lock_guard lock(g_pendingLock);
            if (g_ending) break;
            // Shared for deletion only: a stop request can then remove it while the writing
            // thread still holds it (it goes when the process ends).
            handle_.reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    if (!exists) {
        if (!::MoveFileExW(tmp.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            cannotCreateLastError(shown);
        tmp.keep();
        return;
    }
    // ReplaceFileW keeps what the earlier file had (its permissions, its creation time).
    if (::ReplaceFileW(target.c_str(), tmp.path().c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr)) {
        tmp.keep();
        return;
    }
    const DWORD error = ::GetLastError();
    // This one failure leaves the earlier file gone and the new one under its temporary name:
    // it is moved into place, or kept where it is and named, never deleted.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        tmp.keep();
        if (!::MoveFileExW(tmp.path().c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            throw FCreateError("Cannot create file \"" + shown + "\". " +
                               systemMessage(platform::errnoFromWindows(::GetLastError())) +
                               "; the new file is \"" + platform::narrow(tmp.path()) + "\"");
        }
        return;
    }
    cannotCreate(shown, platform::errnoFromWindows(error));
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
        std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
        // Windows drops a name's trailing dots and spaces: "x.png." is "x.png".
        while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
            name.pop_back();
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
    // The file as the disk names it: a link is followed and kept (what it leads to gets the new
    // bytes), and a short 8.3 name or another case does not rename the file.
    std::wstring real = existing.valid() ? finalPath(existing.get()) : std::wstring();
    existing.close();
    writeThroughTemporary(real.empty() ? target : real, true, path, bytes);
}

void installWriteSignalHandlers() {
    // Pictures and reports are bytes, never text with line endings to translate.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    platform::onStopRequests(removePendingAndEnd);
}

} // namespace image
