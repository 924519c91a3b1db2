#pragma once

#include <cstddef>

// The process and the system around it: stop requests and memory.
namespace platform {

// Has handler called on a request to stop: SIGINT and SIGTERM on Linux (except where the
// parent set them to be ignored, as nohup and a shell's background jobs do), Ctrl+C,
// Ctrl+Break and the closing of the console on Windows. The handler gets SIGINT or SIGTERM
// and runs where the system runs it (a signal handler, or a thread of its own on Windows), so
// it may only do what is safe there. No restart: a read it interrupts returns.
void onStopRequests(void (*handler)(int));

// Ends the process as the stop request sig would have ended it without a handler.
[[noreturn]] void endAsStopped(int sig);

// Makes a write past a file-size limit fail with an error instead of ending the process.
void writesFailPastSizeLimits();
// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process.
void writesFailOnClosedPipes();

// Asks the allocator to keep few arenas and to give large blocks back: a renderer's frames
// are large and short-lived.
void tuneAllocatorForLargeBlocks();
// Gives free memory the allocator holds back to the system.
void giveBackFreeMemory();

// Pages straight from the system, zeroed, for buffers too large for the allocator to hold on
// to; null when there are none. hugePages is advice only.
void* reservePages(std::size_t size, bool hugePages);
void releasePages(void* pages, std::size_t size);

// A value of each thread, destroyed by the system's own per-thread destructors (POSIX keys,
// Windows fiber-local storage) when its thread ends. C++ thread_local objects with destructors
// are not safe in every run time the programs are built with: mingw-w64's runs them after the
// thread's own storage is gone, and the heap is corrupted. Made once, for the process's life.
class ThreadSlot {
public:
    explicit ThreadSlot(void (*destroy)(void*));
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // This thread's value; null until set.
    void* get() const;
    void set(void* value);

private:
    unsigned long key_ = 0;
};

// A flag that a stop handler raises and other threads wait on. raise() may be called from a
// signal handler.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void raise() noexcept;
    // Waits until this or other is raised; answers whether this one was.
    bool waitEither(Wakeup& other);
    // Waits until fd has something to read (or its end) or this is raised; answers true when
    // raised, false when fd is ready, and false with error set when the wait failed. Where the
    // system cannot wait on a file (Windows), answers false at once unless raised: the read
    // that follows blocks.
    bool waitForInput(int fd, int& error);

private:
    struct State;
    State* d;
};

} // namespace platform
