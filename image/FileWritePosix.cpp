#include "FileWrite.h"

#include "Files.h"
#include "ImageError.h"
#include "Process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace image {
namespace {

[[noreturn]] void cannotCreate(const std::string& path, const std::string& reason) {
    throw FCreateError("Cannot create file \"" + path + "\". " + reason);
}

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    cannotCreate(path, systemMessage(error));
}

// The process's umask, which nothing here changes. Reading it means setting it, so it is read
// once, before main() starts any thread: read later, the moment it stays 0 would let another
// thread's file or folder be made writable by everyone.
const mode_t g_umask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}();

// Temporary files of writes under way, for the signal handler to remove. The handler may touch
// nothing but lock-free atomics and async-signal-safe calls, so the table is a chain of
// fixed-size chunks that only ever grows, linked with atomics; a path is a buffer that the
// table owns while it is registered.
struct PendingChunk {
    static constexpr int kSlots = 64;
    std::atomic<char*> paths[kSlots] = {};
    std::atomic<PendingChunk*> next{nullptr};
};
PendingChunk g_pending;
static_assert(std::atomic<char*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Threads creating, registering or releasing a temporary, and whether a handler is removing
// them. A handler waits for the count to fall to 0 before it walks the table, and a thread that
// finds the handler at work changes nothing: so the handler never meets a temporary that exists
// but is not registered yet, nor a path being freed. The threads in question hold the stop
// signals blocked, so the handler never runs on top of one of them and waits on itself.
std::atomic<int> g_changing{0};
std::atomic<int> g_removing{0};

extern "C" void removePendingAndDie(int sig) {
    g_removing.store(1);
    while (g_changing.load() != 0) {
    }
    for (PendingChunk* c = &g_pending; c; c = c->next.load()) {
        for (std::atomic<char*>& slot : c->paths) {
            if (const char* path = slot.load()) ::unlink(path);
        }
    }
    platform::endAsStopped(sig);
}

// Blocks SIGINT and SIGTERM on this thread while alive.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// A change to the table of temporaries; allowed() is false once a handler removes them (the
// process is ending: nothing is to be created, and what the table holds stays for the handler).
// Nothing inside may allocate: the handler's thread may hold the allocator's lock.
class PendingChange {
public:
    PendingChange() {
        g_changing.fetch_add(1);
        allowed_ = g_removing.load() == 0;
    }
    ~PendingChange() { g_changing.fetch_sub(1); }
    PendingChange(const PendingChange&) = delete;
    PendingChange& operator=(const PendingChange&) = delete;
    bool allowed() const { return allowed_; }

private:
    TerminationSignalsBlocked blocked_; // first in, last out
    bool allowed_ = false;
};

// Puts path into a free slot, linking spare on at the end when every slot is taken; answers the
// slot. spare is set to null when it was used.
std::atomic<char*>* registerPending(char* path, PendingChunk*& spare) {
    for (PendingChunk* c = &g_pending;;) {
        for (std::atomic<char*>& slot : c->paths) {
            char* expected = nullptr;
            if (slot.compare_exchange_strong(expected, path)) return &slot;
        }
        PendingChunk* next = c->next.load();
        if (!next) {
            if (c->next.compare_exchange_strong(next, spare)) {
                next = spare;
                spare = nullptr;
            }
        }
        c = next;
    }
}

// A temporary file beside the target: created registered, removed on destruction unless kept.
class TemporaryFile {
public:
    TemporaryFile(const std::string& target, mode_t mode) {
        const std::filesystem::path p(target);
        const std::string name =
            (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
        // Made before the change: a chunk in case the table is full, and the path's buffer.
        auto spare = std::make_unique<PendingChunk>();
        path_ = std::make_unique<char[]>(name.size() + 1);
        std::memcpy(path_.get(), name.c_str(), name.size() + 1);
        PendingChunk* chunk = spare.get();
        int error = EINTR;
        {
            const PendingChange change;
            if (change.allowed()) {
                fd_ = ::mkostemp(path_.get(), O_CLOEXEC);
                error = errno;
                if (fd_ >= 0) slot_ = registerPending(path_.get(), chunk);
            }
        }
        if (!chunk) (void)spare.release(); // linked into the table for good
        if (fd_ < 0) cannotCreate(target, error);
        ::fchmod(fd_, mode);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.get());
        const PendingChange change;
        if (change.allowed()) {
            slot_->store(nullptr);
        } else {
            (void)path_.release(); // the handler may still read it; the process is ending
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const char* path() const { return path_.get(); }
    // Closes the file; answers 0 or the errno of the failure.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }
    void keep() { kept_ = true; }

private:
    std::unique_ptr<char[]> path_;
    int fd_ = -1;
    std::atomic<char*>* slot_ = nullptr;
    bool kept_ = false;
};

int connectToSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Devices, FIFOs and sockets take the bytes as they are: replacing the node with a regular file
// would break whatever reads from it (a pipe's reader, /dev/null for every later user).
// Hands the producer's bytes to fd; a refused write ends the producer with a WriteError.
void produceInto(int fd, const std::string& name, const ByteProducer& produce) {
    produce([fd, &name](const std::uint8_t* data, std::size_t size) {
        if (const int e = writeAll(fd, data, size); e != 0) {
            throw WriteError(name, systemMessage(e));
        }
    });
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd_;
};

// Devices, FIFOs and sockets take the bytes as they are: replacing the node with a regular file
// would break whatever reads from it (a pipe's reader, /dev/null for every later user).
void writeInPlace(const std::string& path, bool socket, const ByteProducer& produce) {
    Descriptor fd(socket ? connectToSocket(path) : platform::openForWritingInPlace(path));
    if (fd.get() < 0) cannotCreate(path, errno);
    produceInto(fd.get(), path, produce);
    if (const int e = fd.close(); e != 0) throw WriteError(path, systemMessage(e));
}

void writeThroughTemporary(const std::string& target, mode_t mode, const ByteProducer& produce) {
    TemporaryFile tmp(target, mode);
    produceInto(tmp.fd(), target, produce);
    int e = ::fsync(tmp.fd()) != 0 ? errno : 0;
    if (e == 0) e = tmp.close();
    if (e != 0) throw WriteError(target, systemMessage(e));
    if (::rename(tmp.path(), target.c_str()) != 0) cannotCreate(target, errno);
    tmp.keep();
}

// The folder resolved by the system, then the name as it is; none (error set) when the folder
// cannot be resolved.
std::optional<std::string> inResolvedFolder(const std::string& path, int& error) {
    const std::filesystem::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) {
        error = errno;
        return std::nullopt;
    }
    std::string resolved = real;
    std::free(real);
    const std::string name = p.filename().string();
    if (name.empty()) return resolved; // a name ending in '/' names the folder
    return resolved == "/" ? "/" + name : resolved + "/" + name;
}

} // namespace

std::optional<std::string> resolvedOutputPath(const std::string& path) {
    int error = 0;
    std::optional<std::string> target = inResolvedFolder(path, error);
    if (!target) return target;
    if (char* real = ::realpath(target->c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    return target;
}

void writeFileAtomically(const std::string& path, const ByteProducer& bytes) {
    // "link/../x.png" is beside the link's target, as the kernel and a shell see it: the folder
    // is resolved by the system, never by shortening the name.
    int error = 0;
    const std::optional<std::string> resolved = inResolvedFolder(path, error);
    if (!resolved) {
        std::error_code ec;
        const std::filesystem::path shown = std::filesystem::absolute(path, ec);
        cannotCreate(ec ? path : shown.string(), error);
    }
    std::string target = *resolved;

    struct stat link {};
    const bool isLink = ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        const int e = errno;
        if (isLink && e == ENOENT) {
            char dest[PATH_MAX] = {};
            const ssize_t n = ::readlink(target.c_str(), dest, sizeof dest - 1);
            cannotCreate(target, "It is a link to \"" +
                                     std::string(dest, static_cast<std::size_t>(n > 0 ? n : 0)) +
                                     "\", which does not exist");
        }
        if (e != ENOENT) cannotCreate(target, e);
        writeThroughTemporary(target, 0666 & ~g_umask, bytes);
        return;
    }
    if (S_ISDIR(st.st_mode)) cannotCreate(target, EISDIR);
    if (!S_ISREG(st.st_mode)) {
        // Opened by the name given, so that /dev/stdout reaches a pipe through its proc link.
        writeInPlace(target, S_ISSOCK(st.st_mode), bytes);
        return;
    }
    if (isLink) {
        // Replace what the link points to, not the link itself.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (::access(target.c_str(), W_OK) != 0) cannotCreate(target, errno);
    writeThroughTemporary(target, st.st_mode & 07777, bytes);
}

void installWriteSignalHandlers() {
    platform::writesFailPastSizeLimits();
    platform::onStopRequests(removePendingAndDie);
}

} // namespace image
