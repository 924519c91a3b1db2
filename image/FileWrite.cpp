#include "FileWrite.h"

#include "ImageError.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// Temporary files of writes under way, for the signal handler to remove. Fixed storage and
// lock-free flags, because a handler may touch nothing else.
struct PendingSlot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 holds a path
    char path[PATH_MAX];
};
constexpr int kPendingSlots = 64;
PendingSlot g_pending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void removePendingAndDie(int sig) {
    for (PendingSlot& s : g_pending) {
        if (s.state.load() == 2) ::unlink(s.path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Blocks SIGINT and SIGTERM on this thread while alive, so that a temporary file is never
// created without being registered for removal.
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

// A temporary file beside the target: created registered, removed on destruction unless kept.
class TemporaryFile {
public:
    TemporaryFile(const std::string& target, mode_t mode) {
        const std::filesystem::path p(target);
        path_ = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
        TerminationSignalsBlocked blocked;
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) cannotCreate(target, errno);
        for (int i = 0; i < kPendingSlots && slot_ < 0; ++i) {
            int expected = 0;
            if (path_.size() < PATH_MAX &&
                g_pending[i].state.compare_exchange_strong(expected, 1)) {
                std::memcpy(g_pending[i].path, path_.c_str(), path_.size() + 1);
                g_pending[i].state.store(2);
                slot_ = i;
            }
        }
        ::fchmod(fd_, mode);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
        if (slot_ >= 0) g_pending[slot_].state.store(0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the file; answers 0 or the errno of the failure.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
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
    Descriptor fd(socket ? connectToSocket(path)
                         : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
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
    if (::rename(tmp.path().c_str(), target.c_str()) != 0) cannotCreate(target, errno);
    tmp.keep();
}

} // namespace

std::string systemMessage(int error) {
    char buf[256];
    // The GNU variant: answers either buf or a static text.
    return ::strerror_r(error, buf, sizeof buf);
}

int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void writeToStandardOutput(const std::vector<std::uint8_t>& bytes) {
    writeToStandardOutput([&bytes](const ByteSink& sink) { sink(bytes.data(), bytes.size()); });
}

void writeToStandardOutput(const ByteProducer& produce) {
    produce([](const std::uint8_t* data, std::size_t size) {
        if (const int e = writeAll(STDOUT_FILENO, data, size); e != 0) {
            throw WriteError("standard output", systemMessage(e));
        }
    });
}

void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFileAtomically(path, [&bytes](const ByteSink& sink) { sink(bytes.data(), bytes.size()); });
}

void writeFileAtomically(const std::string& path, const ByteProducer& bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string target = fs::absolute(path, ec).lexically_normal().string();
    if (ec) target = path;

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
        writeThroughTemporary(target, 0666 & ~currentUmask(), bytes);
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
    ::signal(SIGXFSZ, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = removePendingAndDie;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace image
