#include "Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "Files.h"

namespace platform {

void onStopRequests(void (*handler)(int)) {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

void endAsStopped(int sig) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // Inside the handler the signal is held back until it returns: let it through now.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + sig);
}

void writesFailPastSizeLimits() {
    ::signal(SIGXFSZ, SIG_IGN);
}

void writesFailOnClosedPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

void tuneAllocatorForLargeBlocks() {
    // One arena: on going idle, malloc_trim() gives back every free page of it, where the arena
    // of each worker thread would keep the top of its heap (tens of megabytes each once large
    // pictures have passed). Blocks below 32 MiB (a decoded cover, a frame) come from the heap
    // and are reused from shot to shot rather than mapped afresh each time (fresh memory costs
    // about 2.6 ms a megabyte here), and free memory stays for the next shot until the engine
    // is idle.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void giveBackFreeMemory() {
    ::malloc_trim(0);
}

void* reservePages(std::size_t size, bool hugePages) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (hugePages) ::madvise(p, size, MADV_HUGEPAGE); // advice only
    return p;
}

void releasePages(void* pages, std::size_t size) {
    ::munmap(pages, size);
}

ThreadSlot::ThreadSlot(void (*destroy)(void*)) {
    pthread_key_t key{};
    if (::pthread_key_create(&key, destroy) != 0) throw std::runtime_error("no thread key left");
    key_ = key;
}

void* ThreadSlot::get() const {
    return ::pthread_getspecific(static_cast<pthread_key_t>(key_));
}

void ThreadSlot::set(void* value) {
    if (::pthread_setspecific(static_cast<pthread_key_t>(key_), value) != 0)
        throw std::runtime_error("a thread value cannot be kept");
}

// A self-pipe: the wake-up byte is never read, so it goes on waking every poll once written.
struct Wakeup::State {
    int pipe[2] = {-1, -1};
};

Wakeup::Wakeup() : d(new State) {
    if (::pipe2(d->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int e = errno;
        delete d;
        throw std::runtime_error("cannot make a pipe: " + systemMessage(e));
    }
}

Wakeup::~Wakeup() {
    ::close(d->pipe[0]);
    ::close(d->pipe[1]);
    delete d;
}

void Wakeup::raise() noexcept {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->pipe[1], &byte, 1);
    errno = saved;
}

bool Wakeup::waitEither(Wakeup& other) {
    pollfd fds[2] = {{d->pipe[0], POLLIN, 0}, {other.d->pipe[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return fds[0].revents != 0;
}

bool Wakeup::waitForInput(int fd, int& error) {
    error = 0;
    for (;;) {
        pollfd fds[2] = {{d->pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue; // a handler that wants us to stop has raised this
            error = errno;
            return false;
        }
        if (fds[0].revents != 0) return true;
        if (fds[1].revents != 0) return false;
    }
}

} // namespace platform
