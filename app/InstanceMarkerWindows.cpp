#include "InstanceMarker.h"

#include <windows.h>

void CreateInstanceMarker(const QString& name) {
    // Not owned and never examined: the mutex only says that an instance runs. The handle stays
    // open for the life of the process, and the system closes it at exit.
    ::CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
}

bool InstanceMarkerHeld(const QString& name) {
    const HANDLE h =
        ::OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
    if (!h) return false;
    ::CloseHandle(h);
    return true;
}
