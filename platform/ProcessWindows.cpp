#include "Process.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace platform {
namespace {

std::atomic<void (*)(int)> g_stopHandler{nullptr};

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI consoleEvent(DWORD event) {
    void (*handler)(int) = g_stopHandler.load();
    if (!handler) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
        handler(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        handler(SIGTERM);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns, so there is no waiting for the
        // work in flight: the handler is told, and then whatever it left as the handler of a
        // second request (the one that removes unfinished files and ends the process) runs too.
        handler(SIGTERM);
        if (void (*next)(int) = g_stopHandler.load(); next && next != handler) next(SIGTERM);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void onStopRequests(void (*handler)(int)) {
    // A program started with Ctrl+C disabled (a background job of cmd's "start /b") keeps it so.
    if (g_stopHandler.exchange(handler) == nullptr) ::SetConsoleCtrlHandler(consoleEvent, TRUE);
}

void endAsStopped(int sig) {
    // The exit code cmd and PowerShell show for a program ended by Ctrl+C.
    ::ExitProcess(sig == SIGINT ? 0xC000013A : 128 + static_cast<unsigned>(sig));
}

void writesFailPastSizeLimits() {}

void writesFailOnClosedPipes() {}

void tuneAllocatorForLargeBlocks() {}

void giveBackFreeMemory() {
    // The C library's heap gives back what it can by itself; compacting it also frees the
    // uncommitted tail.
    ::HeapCompact(::GetProcessHeap(), 0);
}

void* reservePages(std::size_t size, bool /*hugePages*/) {
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releasePages(void* pages, std::size_t) {
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

ThreadSlot::ThreadSlot(void (*destroy)(void*)) {
    const DWORD key = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
    if (key == FLS_OUT_OF_INDEXES) throw std::runtime_error("no thread slot left");
    key_ = key;
}

void* ThreadSlot::get() const {
    return ::FlsGetValue(key_);
}

void ThreadSlot::set(void* value) {
    if (!::FlsSetValue(key_, value)) throw std::runtime_error("a thread value cannot be kept");
}

struct Wakeup::State {
    HANDLE event = nullptr;
};

Wakeup::Wakeup() : d(new State) {
    d->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!d->event) {
        delete d;
        throw std::runtime_error("cannot make an event");
    }
}

Wakeup::~Wakeup() {
    ::CloseHandle(d->event);
    delete d;
}

void Wakeup::raise() noexcept {
    ::SetEvent(d->event);
}

bool Wakeup::waitEither(Wakeup& other) {
    const HANDLE both[2] = {d->event, other.d->event};
    return ::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
}

bool Wakeup::waitForInput(int, int& error) {
    error = 0;
    return ::WaitForSingleObject(d->event, 0) == WAIT_OBJECT_0;
}

} // namespace platform
