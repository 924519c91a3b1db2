#pragma once

// Windows only: the wide-character forms the system's own calls take.
#include <string>

namespace platform {

// UTF-8 to UTF-16 as it stands (invalid bytes become U+FFFD).
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// A path for the system's wide calls: long paths (past the old 260-character limit) are given
// whole, absolute and with the "\\?\" prefix that lifts the limit.
std::wstring systemPath(const std::string& path);

// The errno value closest to a Windows error code, for messages and callers that test errno.
int errnoFromWindows(unsigned long error);

} // namespace platform
