#include "DataFolder.h"

#include <windows.h>

#include <shlobj.h>

namespace {

const wchar_t* wide(const QString& s) {
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

} // namespace

void CreateFolder(const QString& path) {
    ::CreateDirectoryW(wide(path), nullptr); // the outcome is not examined
}

void CreateRoamingBase(const QString&) {}

bool IsFolderWritable(const QString& folder) {
    QString probe = folder;
    if (!probe.endsWith(QLatin1Char('\\'))) probe += QLatin1Char('\\');
    probe += QStringLiteral("chk.tmp");
    // A "chk.tmp" that is read-only, or a link, is left alone: creating the probe anew would
    // empty the file the link leads to.
    const DWORD attributes = ::GetFileAttributesW(wide(probe));
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    // Created anew (an existing probe is replaced), with no sharing, and empty but for the
    // byte-order mark of the ANSI code page where it has one: UTF-8's.
    const HANDLE h = ::CreateFileW(wide(probe), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool written = true;
    if (::GetACP() == CP_UTF8) {
        static const char bom[] = {'\xEF', '\xBB', '\xBF'};
        DWORD n = 0;
        written = ::WriteFile(h, bom, sizeof bom, &n, nullptr) && n == sizeof bom;
    }
    const bool closed = ::CloseHandle(h);
    ::DeleteFileW(wide(probe)); // whether this succeeds is not examined
    return written && closed;
}

QString roamingAppDataFolder() {
    wchar_t path[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return {};
    return QString::fromWCharArray(path);
}
