/*
 * Finds a setting by its option and writes the Markdown table of limits, both by walking
 * kLimitSettings, so a setting added there needs no change here.
 */
#include "Limits.h"

namespace serve {

// Matches the whole option, dashes included: "--queue" finds its row, "queue" gives null.
const LimitSetting* findLimitSetting(std::string_view option) {
    for (const LimitSetting& s : kLimitSettings) {
        if (option == s.option) return &s;
    }
    return nullptr;
}

std::string limitsTable() {
    const Limits defaults;
    std::string out = "| setting | default | what it bounds |\n|---|---|---|\n";
    for (const LimitSetting& s : kLimitSettings) {
        // s.value is a pointer to member, read from fresh Limits: "--queue" shows 64.
        out += std::string("| `") + s.option + "` | " + std::to_string(defaults.*s.value) + ' ' +
               s.unit + " | " + s.meaning + " |\n";
    }
    out += "| request line | " + std::to_string(kMaxRequestLine / 1024) +
           " KiB | method, target and version: `414` beyond |\n";
    out += "| header fields | " + std::to_string(kMaxHeaders / 1024) +
           " KiB | all of them together: `431` beyond |\n";
    out += "| bodies being read | " + std::to_string(kBodiesAtOnce) +
           " x `--max-body-mb` | the memory of all request bodies being read at once, which grows "
           "with the bytes that arrive (an announced length reserves nothing): `503` beyond |\n";
    return out;
}

} // namespace serve
