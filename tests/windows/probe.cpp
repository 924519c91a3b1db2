// A small Windows program for the tests under Wine: what a test needs to ask of Windows itself,
// and the keys and clicks a user gives a window, through the system's own input queue.
//   probe mutex NAME           exit 0 when a mutex of that name exists, 1 when none does
//   probe hold FILE SECONDS    holds FILE open with no sharing, says "held", waits, exits 0
//   probe titles               the titles of the visible top-level windows, one a line
//   probe window TITLE         "LEFT TOP WIDTH HEIGHT" of the client area, in screen pixels, of
//                              the visible top-level window of that title; exit 1 when none
//   probe shot FILE            the screen as a 32-bit top-down BMP
//   probe input TITLE STEP...  brings the window to the front and gives it, one after another:
//                              key:NAME (alt, down, up, left, right, enter, escape, tab,
//                              ctrl+c), text:TEXT (typed as characters), click:X,Y (the left
//                              button at a point of its client area); exit 1 when no window
//   probe clipboard            the clipboard's text, in UTF-8
//   probe close TITLE          what the window's close button sends: WM_SYSCOMMAND SC_CLOSE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.empty() ? 0 : out.size() - 1); // the terminating zero
    return out;
}

std::string utf8(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring titleOf(HWND w) {
    wchar_t title[512] = {};
    ::GetWindowTextW(w, title, 512);
    return title;
}

std::vector<HWND> visibleWindows() {
    std::vector<HWND> found;
    ::EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
            if (::IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND windowTitled(const char* title) {
    const std::wstring wanted = wide(title);
    for (HWND w : visibleWindows())
        if (titleOf(w) == wanted) return w;
    return nullptr;
}

INPUT keyInput(WORD vk, WORD scan, DWORD flags) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
}

// One step at a time, with a pause after each for the window to take it in: a menu opens on
// one key and reads the next.
void send(std::vector<INPUT> inputs) {
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    ::Sleep(300);
}

void pressKeys(const std::vector<WORD>& keys) {
    std::vector<INPUT> inputs;
    for (WORD vk : keys)
        inputs.push_back(keyInput(vk, static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), 0));
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        inputs.push_back(keyInput(*k, static_cast<WORD>(::MapVirtualKeyW(*k, MAPVK_VK_TO_VSC)),
                                  KEYEVENTF_KEYUP));
    send(inputs);
}

bool step(HWND window, const std::string& what) {
    static const struct {
        const char* name;
        std::vector<WORD> keys;
    } named[] = {{"alt", {VK_MENU}},      {"down", {VK_DOWN}},   {"up", {VK_UP}},
                 {"left", {VK_LEFT}},     {"right", {VK_RIGHT}}, {"enter", {VK_RETURN}},
                 {"escape", {VK_ESCAPE}}, {"tab", {VK_TAB}},     {"ctrl+c", {VK_CONTROL, 'C'}}};
    if (what.rfind("key:", 0) == 0) {
        for (const auto& k : named)
            if (what.substr(4) == k.name) return pressKeys(k.keys), true;
        return false;
    }
    if (what.rfind("text:", 0) == 0) {
        for (wchar_t c : wide(what.c_str() + 5))
            send({keyInput(0, c, KEYEVENTF_UNICODE),
                  keyInput(0, c, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)});
        return true;
    }
    int x = 0, y = 0;
    if (std::sscanf(what.c_str(), "click:%d,%d", &x, &y) == 2) {
        POINT p = {x, y};
        ::ClientToScreen(window, &p);
        ::SetCursorPos(p.x, p.y);
        ::Sleep(100);
        INPUT down = {}, up = {};
        down.type = up.type = INPUT_MOUSE;
        down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        send({down, up});
        return true;
    }
    return false;
}

int screenshot(const char* file) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return 1;
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    const bool copied =
        ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT) != 0;
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    const DWORD size = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    BITMAPFILEHEADER head = {};
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof head + sizeof info.bmiHeader;
    head.bfSize = head.bfOffBits + size;
    FILE* f = _wfopen(wide(file).c_str(), L"wb");
    bool written = f && std::fwrite(&head, sizeof head, 1, f) == 1 &&
                   std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
                   std::fwrite(bits, size, 1, f) == 1;
    if (f) written = std::fclose(f) == 0 && written;
    ::DeleteObject(bitmap);
    return copied && written ? 0 : 1;
}

int clipboardText() {
    if (!::OpenClipboard(nullptr)) return 1;
    std::wstring text;
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = p;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    std::fputs(utf8(text).c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (argc == 3 && what == "mutex") {
        const HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, wide(argv[2]).c_str());
        if (!h) return 1;
        ::CloseHandle(h);
        return 0;
    }
    if (argc == 4 && what == "hold") {
        const HANDLE h = ::CreateFileW(wide(argv[2]).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 1;
        std::puts("held");
        std::fflush(stdout);
        ::Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000);
        ::CloseHandle(h);
        return 0;
    }
    if (argc == 2 && what == "titles") {
        for (HWND w : visibleWindows())
            std::printf("%s\n", utf8(titleOf(w)).c_str());
        return 0;
    }
    if (argc == 3 && what == "window") {
        const HWND w = windowTitled(argv[2]);
        RECT r = {};
        if (!w || !::GetClientRect(w, &r)) return 1;
        POINT origin = {0, 0};
        ::ClientToScreen(w, &origin);
        std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, r.right, r.bottom);
        return 0;
    }
    if (argc == 3 && what == "shot") return screenshot(argv[2]);
    if (argc >= 3 && what == "input") {
        const HWND w = windowTitled(argv[2]);
        if (!w) return 1;
        ::SetForegroundWindow(w);
        ::Sleep(300);
        for (int i = 3; i < argc; ++i) {
            if (!step(w, argv[i])) {
                std::fprintf(stderr, "probe: no such step: %s\n", argv[i]);
                return 2;
            }
        }
        return 0;
    }
    if (argc == 2 && what == "clipboard") return clipboardText();
    if (argc == 3 && what == "close") {
        const HWND w = windowTitled(argv[2]);
        if (!w) return 1;
        return ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    }
    std::fputs("usage: probe mutex NAME | hold FILE SECONDS | titles | window TITLE | shot FILE"
               " | input TITLE STEP... | clipboard | close TITLE\n",
               stderr);
    return 2;
}
