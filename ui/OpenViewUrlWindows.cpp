#include "OpenViewUrl.h"

#include <windows.h>

#include <shellapi.h>

bool OpenUrl(const QString& address) {
    // The verb "open" on the address: the user's default browser takes it. The address is our
    // own constant, never text a user typed.
    ::ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(address.utf16()), nullptr,
                    nullptr, SW_SHOWNORMAL);
    return true;
}
