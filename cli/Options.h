#pragma once

#include "ServiceSettings.h"
#include "Shot.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A wrong command line; the message says what is wrong in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shot's settings (the defaults of a batch's lines) and how the program runs.
struct Options : engine::Shot {
    // Many shots from one run: the manifest ("-": standard input), the report ("-": standard
    // output), and how the work is split and run.
    std::optional<std::string> batch;
    std::optional<std::string> report;
    bool skipExisting = false;
    int shardIndex = 0, shardCount = 1;
    int jobs = 0;                            // 0: as many as the machine has cores
    long long cacheMb = 1024;                // the picture cache's bound
    std::string progress = "auto";           // auto, bar, plain or none
    std::optional<std::string> contactSheet; // a PNG of every shot's thumbnail
    std::optional<std::string> settingsFile; // the settings file laid beneath the options

    // A render service on [HOST:]PORT, and its limits (--max-edge, shared with the other ways
    // to run, is maxEdge above).
    std::optional<std::string> serve;
    serve::Limits limits;
    std::optional<int> maxEdge; // an image's pixels a side; default 32768, a service's 8192

    bool verbose = false;
    bool help = false;
    bool version = false;
};

// Sets the shot setting of that long name (without dashes) from its text, with the value rules
// of the command line; label names it in a message. Answers false for a name that is not a shot
// setting. Throws UsageError.
bool setShotOption(Options& o, std::string_view key, const std::string& value,
                   const std::string& label);

// Where a service listens; "8080" is 127.0.0.1:8080, so the network sees it only when asked.
// Throws UsageError.
serve::ListenAddress parseListenAddress(const std::string& text);

// The settings a service runs with, from a command line that asks for one.
serve::ServiceSettings serviceSettings(const Options& o);

// Refuses output settings that do not go together (a quality for a PNG). Throws UsageError.
void checkOutputSettings(const Options& o);

// Parses the arguments after the program name. Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

// What --help shows.
std::string usage();

} // namespace cli
