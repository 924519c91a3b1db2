#pragma once

#include "Options.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace cli {

// A manifest line that cannot be a shot; what() is the reason, without the line number.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line of a batch manifest (JSON Lines): an object whose keys are the long option names of
// a shot, with the command line's value rules; what it leaves out comes from defaults. Relative
// picture and output paths are taken relative to folder (empty: as given). Answers nothing for
// a blank line or one starting with '#'. Throws ManifestError.
std::optional<Options> parseManifestLine(const std::string& line, const Options& defaults,
                                         const std::string& folder);

// Which lines of a manifest a machine takes: those whose zero-based index, counting every line
// of the file, leaves remainder k when divided by n.
struct Shard {
    int k = 0, n = 1;
    bool takes(long long lineIndex) const { return lineIndex % n == k; }
};

// Parses "K/N" with 0 <= K < N. Throws UsageError.
Shard parseShard(const std::string& text);

} // namespace cli
