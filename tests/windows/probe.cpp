// A small Windows program for the tests under Wine: what a test needs to ask of Windows itself.
//   probe mutex NAME          exit 0 when a mutex of that name exists, 1 when none does
//   probe hold FILE SECONDS   holds FILE open with no sharing, says "held", waits, exits 0
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring wide(const char* text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.empty() ? 0 : out.size() - 1); // the terminating zero
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "mutex") {
        const HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, wide(argv[2]).c_str());
        if (!h) return 1;
        ::CloseHandle(h);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "hold") {
        const HANDLE h = ::CreateFileW(wide(argv[2]).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 1;
        std::puts("held");
        std::fflush(stdout);
        ::Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000);
        ::CloseHandle(h);
        return 0;
    }
    std::fputs("usage: probe mutex NAME | probe hold FILE SECONDS\n", stderr);
    return 2;
}
