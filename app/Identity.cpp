/*
 * Holds the shared identity texts and cuts a four-part version to its first two numbers, once all
 * four parts have parsed.
 */
#include "Identity.h"

#include <charconv>
#include <cstdint>

QString CompanyName;
QString ProductName;
QString AppVersion;
QString AppTitle;

QString versionText(std::string_view v) {
    std::uint16_t parts[4] = {};
    const char* p = v.data();
    const char* end = v.data() + v.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return {};
            ++p;
        }
        // Each part must fit 16 bits: "1.70000.0.0" fails as out of range and gives empty text.
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p) return {};
        p = next;
    }
    // Anything after the fourth number, as in "1.2.3.4.5", voids the whole text.
    if (p != end) return {};
    return QStringLiteral("%1.%2").arg(parts[0]).arg(parts[1]);
}
