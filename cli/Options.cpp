/*
 * Turns the command line into one Options value and refuses options that do not go together.
 * Arguments are read once from left to right; shot settings are applied at once and also recorded,
 * so that they can be laid again over a settings file. After the loop come the orientation, the
 * settings file, the scene and the cover, and last the checks that belong to a service, a batch or
 * a single shot. Errors of the settings engine are rethrown as UsageError. The help text and the
 * service's settings are put together here too.
 */
#include "Options.h"

#include "Files.h"
#include "Manifest.h"
#include "Renderer.h"
#include "SceneFile.h"
#include "ShotSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>

namespace cli {

namespace {
// Raw text, shown as it stands but for @LIMITS@, which usage() replaces. Descriptions start after
// 23 characters, the width to which usage() pads the limits, so the two must change together.
const char* const kUsage = R"(Usage: veltrano-render [options] -o FILE
       veltrano-render [options] --batch MANIFEST
       veltrano-render [options] --serve [HOST:]PORT
Renders the box shot as the Veltrano window shows it and writes it as a PNG with a
transparent background. Needs no display.

  --main FILE          front picture, and the back's without --back (default: the built-in one)
  --side FILE          side-wall picture, the spine (default: the built-in one)
  --back FILE          the back's own picture, upright from behind (default: the front's)
  --x DEG --y DEG --z DEG
                       slider values 0..360, applied as a user moving the sliders X, then Y,
                       then Z, from the window's start state (0, 20, 0)
  --orientation X:Y:Z:W
                       the box's orientation as a unit quaternion, exactly as the window's
                       "Save Settings..." records it after turns made in steps; drawn while
                       --x, --y and --z keep the values saved with it
  --radius N           "Corner Radius:" as the window shows it, whole number 0..100
                       (tenths of a scene unit; default 2 on the original box, 0 on
                       any other product: --box, --shape book, --cover)
  --corner left|right  which top corner is rounded (default right)
  --distance DEG       camera angle of view, 1..179 (default 45)
  --size WxH           view size in window units (default 630x439)
  --scale S            display scale (default 1); the PNG is W*S x H*S pixels, rounded half
                       to even, scaled down to fit --max-edge
  --max-edge N         the largest image, pixels a side (default and at most 32768); PNGs
                       above 6,000,000 pixels are rendered in bands straight into the file
  -o, --output FILE    the file to write; "-" writes it to standard output
  --format png|webp    the file's format (default: WebP for a name ending in .webp, else PNG)
  --quality Q          WebP only: lossy at quality 0..100 (alpha stays lossless); without it,
                       lossless
  --trim[=MARGIN]      cut the file to the box's rectangle plus MARGIN pixels on each side
                       (default 0); the rest of the view is left out
  --samples N          samples a pixel for smoother edges: 4 (default, as the window), 8, 16
                       or 64 (rendered 2x1, 2x2 or 4x4 times larger, filtered in linear light)
  --light N --gloss N --reflection N --shadow N
                       the studio look, whole numbers 0..100 (default 0: off); gloss shows
                       where there is light
  --background none|#RRGGBB|#RRGGBB:#RRGGBB
                       behind the box: transparent (default), one colour, or a gradient
                       from top to bottom
  --frame box|studio   the box alone (default) or the box with its reflection and shadow;
                       studio fills the view up to a widest --distance the pose sets
                       (90 degrees or more at 630x439), and refuses a wider one
  --look studio|photo|catalogue|dark
                       studio (default): the light above; the others light the product
                       physically by an environment: photo (framed, a gloss laminate, a soft
                       shadow, a faint reflection), catalogue (on white), dark; each a preset
                       that the options beside it change
  --finish matte|satin|gloss|soft-touch|metallic
                       under a physical look, the cover's paper or laminate (default gloss)
  --finish-front F --finish-back F --finish-spine F --finish-walls F
                       a face group's own finish over --finish's
  --foil FILE --spot-gloss FILE
                       under a physical look, a mask of the front (with --cover, of the full
                       cover) where it is metal foil tinted by the print, or a gloss varnish
                       over the finish: white is the finish, black or clear the cover's own
  --environment softbox|window|overcast|tent|FILE
                       under a physical look, the studio that lights it (default softbox),
                       or an equirectangular Radiance HDR or OpenEXR file
  --environment-turn DEG --exposure STOPS
                       the environment turned about the vertical (0..360), and stops over the
                       level at which a face turned to the viewer shows its colours (-10..10)
The product:
  --box W:H:D|auto     width, height and depth in any one unit (6:9:0.75, 135:190:14),
                       scaled so that the larger of width and height keeps the default box's
                       height; auto: width to height from the front picture, depth from the
                       spine picture's width to height (default 5.864582:9:2.450944)
  --shape NAME         what the product is: box (default), book (a paperback: thin covers,
                       the spine and the page block), hardcover, magazine, dvd-case,
                       bluray-case, jewel-case, ereader, tablet or phone (the cover on its
                       screen); cases and devices come in their real sizes
  --spine-fit around|wall
                       the spine picture once around the whole outline (the original box's
                       default), or whole on the spine wall alone, the other walls in the
                       wall colour (the default of --box, --shape book and --cover)
  --spine left|right   which wall is the spine, seen from the front (default left)
  --wall auto|#RRGGBB  walls without a picture (default auto: the spine picture's average)
  --pages #RRGGBB      a book's paper colour (default #f4efe1)
  --settings FILE      a settings file (JSON, as the window saves it): its look lies beneath
                       the options given here, wherever they stand
A print-ready full cover, back + spine + front side by side (in place of --main, --side,
--back and --box):
  --cover FILE         the cover, a picture or a PDF, cut into its faces without the bleed;
                       the product takes its proportions (trim width : height : spine)
  --trim-size WxH      the book's trimmed size, in in, mm or px (6x9in, 152x229mm)
  --bleed N            the bleed around the cover, in in, mm or px (default 0.125in; 0: none)
  --spine-width N      the spine's width, in in, mm or px; or:
  --page-count N --paper white|cream|colour
                       the spine from the pages: 0.002252, 0.0025 or 0.002347 inch a page
                       (default white)
Several products in one shot (in place of the product's own settings above):
  --scene FILE.json    a scene: "products", each an object of a product's keys (main, side,
                       back, cover, shape, box, spine, wall, pages, radius, ...) with its
                       "dimensions" (6x9x0.9in, 135x190x14mm) or its own "place", and an
                       "arrangement" (row, fan, stack, slipcase, leaning) with its "gap",
                       "angle", "offset", "order" and "facing"; paths relative to the file
                       ("-": standard input, paths relative to the current folder)
Pictures and files:
  --pdf-page N         the page of a PDF picture or cover (default 1)
  --dpi N              the resolution the file says it has, for print layouts (PNG's pHYs,
                       WebP's EXIF); default none

Many shots from one run:
  --batch FILE         render every line of a JSON Lines manifest ("-": standard input); each
                       line is an object of the long option names above, output included;
                       options given here are the defaults of every line; relative paths in a
                       line are relative to the manifest's folder
  --report FILE        one JSON object per shot as it ends ("-": standard output)
  --contact-sheet FILE.png
                       one picture of every shot as thumbnails in manifest order, each over
                       its line number; a failed line is a red cross, a skipped one grey
  --skip-existing      skip lines whose output file exists (to finish an interrupted run)
  --shard K/N          only the lines whose index (from 0, counting every line) mod N is K
  --jobs N             worker threads for decoding and encoding (default: the cores)
  --cache-mb N         the most memory for decoded pictures kept for shots ahead (default
                       1024)
  --progress=WHEN      auto (a self-updating line when standard error is a terminal), bar,
                       plain (a line every few seconds, for logs) or none; a single shot
                       shows it too when it takes over a second
A render service (see the README for its API and web page):
  --serve [HOST:]PORT  answer POST /render (multipart: pictures "main", "side" and "back",
                       fields of the long option names above) and GET /render with PNGs, and
                       serve a web page at / and the API's OpenAPI document at /openapi.json;
                       default 127.0.0.1:8080, loopback unless a host is given; a host
                       name listens on each address it resolves to; port 0 picks a free
                       one; SIGTERM finishes what is queued and exits 0
@LIMITS@  (--jobs, --cache-mb and the shot options above apply to the service as well; shot options
  given here are the defaults of every request)

  --verbose            also show the picture decoders' own warnings
  --help               show this help and exit
  --version            show the version and exit

Exit status: 0 on success (in a batch: every line done or skipped), 2 for a wrong command line
or a manifest that cannot be opened, 1 for any other failure (any failed line), 128 + the
signal's number when SIGINT or SIGTERM stopped a batch; a service stopped by either exits 0.
)";
} // namespace

// Builds the part on the service's limits from serve::kLimitSettings, so a limit added to that
// table appears in the help with its unit and default.
std::string usage() {
    std::string text = kUsage;
    std::string limits;
    // A freshly made Limits holds the defaults; the table's value is a pointer to the member to
    // read from it.
    const serve::Limits defaults;
    for (const serve::LimitSetting& s : serve::kLimitSettings) {
        std::string line = std::string("  ") + s.option + " N";
        // Pads to 23 characters: "  --queue N" has 11 and gets 12 spaces. An option that already
        // fills the column puts its description on the next line, indented as far.
        line += line.size() < 23 ? std::string(23 - line.size(), ' ') : "\n" + std::string(23, ' ');
        limits += line + s.brief + " (default " + std::to_string(defaults.*s.value) + ' ' + s.unit +
                  ")\n";
    }
    // 8 is the length of the marker. The marker must stay in kUsage: without it find answers npos
    // and replace throws std::out_of_range. Each limit brings its own line end, so the text after
    // the marker starts on a new line.
    text.replace(text.find("@LIMITS@"), 8, limits);
    return text;
}

namespace {

// The command line's whole numbers follow the shot settings' rules and messages.
int wholeNumber(const std::string& option, const std::string& text, int lo, int hi) {
    try {
        return engine::wholeNumber(option, text, lo, hi);
    } catch (const engine::SettingError& e) {
        throw UsageError(e.what());
    }
}

} // namespace

// Applies one shot setting by its bare key, such as "x". The label is the name for messages: "--x"
// from the command line, the key itself from a manifest line. parseOptions takes the answer false
// as an unknown option; a value the engine refuses throws.
bool setShotOption(Options& o, std::string_view key, const std::string& value,
                   const std::string& label) {
    try {
        return engine::setShotSetting(o, key, value, label);
    } catch (const engine::SettingError& e) {
        throw UsageError(e.what());
    }
}

void checkOutputSettings(const Options& o) {
    // Works on a copy, so the caller's options stay as they were given and only the exception
    // matters. The true stands for a quality the user named, where a manifest line passes whether
    // it has a "quality" key of its own.
    Options settled = o;
    try {
        engine::settleQuality(settled, true);
    } catch (const engine::SettingError& e) {
        throw UsageError(e.what());
    }
}

// Splits the text into host and port. A bare port such as "8080" leaves the host that a new
// ListenAddress starts with. Throws UsageError, so parseOptions can call it just to check an
// address.
serve::ListenAddress parseListenAddress(const std::string& text) {
    serve::ListenAddress a;
    std::string port = text;
    if (text.starts_with('[')) { // [IPv6]:PORT
        // An IPv6 address has colons of its own, so the brackets mark its end. In "[::1]:8080" the
        // "]:" is found at 4: the host is the 3 characters from 1, "::1", and the port starts at
        // 6.
        const auto close = text.find("]:");
        if (close == std::string::npos) throw UsageError("--serve needs [ADDRESS]:PORT");
        a.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // The last colon separates the port, so "localhost:8080" gives "localhost" and "8080".
        a.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Reached by ":8080" and "[]:8080". An empty host is refused rather than read as every address
    // or as the default one.
    if (a.host.empty()) throw UsageError("--serve needs a host before the ':'");
    // 0 is in range because it asks for a free port to be picked.
    a.port = wholeNumber("--serve's port", port, 0, 65535);
    return a;
}

// Gathers what the service needs from options that parseOptions has accepted. The address is
// parsed again here, since Options keeps it only as text; the options themselves go along as the
// defaults of requests.
serve::ServiceSettings serviceSettings(const Options& o) {
    serve::ServiceSettings s;
    s.listen = parseListenAddress(o.serve.value_or("127.0.0.1:8080"));
    s.limits = o.limits;
    // --max-edge is kept apart from the limits because it also applies without a service. Only a
    // given value replaces the one in the limits.
    if (o.maxEdge) s.limits.maxEdge = *o.maxEdge;
    s.jobs = o.jobs;
    s.cacheMb = o.cacheMb;
    s.defaults = o;
    return s;
}

namespace {

// A scene piped in: as much as a scene file may hold, and no more, so that an endless pipe is
// refused rather than read into memory. Pictures' paths in it are relative to the current
// folder.
QByteArray readSceneInput() {
    QByteArray bytes;
    char chunk[65536];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin)) {
        bytes.append(chunk, static_cast<qsizetype>(n));
        // Checked after each chunk, so at most one chunk of 64 KiB is held beyond the limit. A
        // scene of exactly the limit is still accepted.
        if (bytes.size() > engine::kMaxSceneFileBytes) {
            throw UsageError("the scene on standard input is larger than " +
                             std::to_string(engine::kMaxSceneFileBytes / 1024) +
                             " KiB; a scene is a few kilobytes");
        }
    }
    // fread answers 0 both at the end and on a failure; only ferror tells a complete scene from
    // one cut short.
    if (std::ferror(stdin)) {
        throw UsageError("the scene on standard input cannot be read: " +
                         platform::systemMessage(errno));
    }
    return bytes;
}

} // namespace

// Reads the arguments in one pass, then settles what depends on several of them. The order after
// the loop matters: orientation before the settings file, so that it is recorded with the rest;
// the file before scene and cover, which are settled on the final values; the checks of each way
// to run last. Throws UsageError for the first thing wrong.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    bool haveOutput = false;
    // An alias, so the caller finds the file's name in the result. The member must stay outside
    // engine::Shot: the reset further down would otherwise clear the name before the file is read.
    std::optional<std::string>& settingsFile = o.settingsFile;
    // The shot settings given, in order: laid again over a settings file, which lies beneath them
    // wherever it stands.
    std::vector<std::array<std::string, 3>> shotSettings;
    std::optional<std::pair<std::string, std::string>> orientation; // value, as given
    // "--scene -": read once, however often the settings are laid.
    std::optional<QByteArray> sceneInput;
    // Hides the function of the same name within parseOptions, to catch "--scene -" before it is
    // taken for a file name. Everything else goes on to cli::setShotOption.
    const auto setShotOption = [&sceneInput](Options& o, std::string_view key,
                                             const std::string& value, const std::string& label) {
        if (key != "scene" || value != "-") return cli::setShotOption(o, key, value, label);
        // Standard input can be read only once, but a settings file makes the options be laid
        // twice. The second time the kept bytes are parsed again. A filled sceneInput also tells
        // the batch check below that standard input is used up.
        if (!sceneInput) sceneInput = readSceneInput();
        try {
            engine::readSceneText(*sceneInput, "the scene on standard input", {}, o);
        } catch (const engine::SettingError& e) {
            throw UsageError(e.what());
        }
        return true;
    };
    // Applies a shot setting and records it as key, value and label. Only an accepted key is
    // recorded, so the later replay and the list of given keys hold nothing unknown.
    const auto setShot = [&o, &shotSettings, &setShotOption](std::string_view key,
                                                             const std::string& value,
                                                             const std::string& label) {
        if (!setShotOption(o, key, value, label)) return false;
        shotSettings.push_back({std::string(key), value, label});
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        // Kept whole for the message on an unknown option, while name loses its "=value".
        const std::string given = args[i];
        std::string name = given;
        std::optional<std::string> inlineValue;
        if (name.starts_with("--")) {
            // Only the first '=' splits: "--main=a=b.png" gives "--main" and "a=b.png". Short
            // options are not split, so "-o=x" ends as an unknown option.
            if (const auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (name == "--version") {
            o.version = true;
            continue;
        }
        if (name == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (name == "--skip-existing") {
            o.skipExisting = true;
            continue;
        }
        if (name == "--trim") { // the margin only as --trim=N: a next argument is not taken
            // A bare --trim means a margin of 0. In "--trim 5" the 5 is read as an argument of its
            // own and refused as unknown.
            setShot("trim", inlineValue.value_or("0"), name);
            continue;
        }
        // The option's value: the text after '=' if there is one, else the next argument, which is
        // then used up. It must be called at most once for an option, as it moves i. The next
        // argument is taken even if it starts with '-', which lets "-o -" work.
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        if (name == "-o" || name == "--output") {
            // Goes past setShot on purpose: the output is not recorded among the shot settings, so
            // it is carried over a settings file by hand below. haveOutput remembers that it was
            // given, which a service and a batch refuse.
            setShotOption(o, "output", value(), name);
            haveOutput = true;
        } else if (name == "--settings") {
            if (settingsFile) throw UsageError("--settings is given twice; give one file");
            settingsFile = value();
            if (settingsFile->empty()) throw UsageError("the settings file's name is empty");
        } else if (name == "--batch") {
            o.batch = value();
            if (o.batch->empty()) throw UsageError("the manifest's name is empty");
        } else if (name == "--report") {
            o.report = value();
            if (o.report->empty()) throw UsageError("the report's name is empty");
        } else if (name == "--contact-sheet") {
            o.contactSheet = value();
            // ".png" alone is a hidden file without an extension.
            std::string ext = platform::nameOf(platform::fsPath(*o.contactSheet).extension());
            // Compared in lower case, so "SHEET.PNG" is accepted. The lambda takes an unsigned
            // char because tolower is undefined for the negative values that a plain char may
            // have.
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (ext != ".png") {
                throw UsageError("the contact sheet needs a file name ending in .png, not \"" +
                                 *o.contactSheet + "\"");
            }
        } else if (name == "--shard") {
            // Stored as two plain numbers. The checks below take a count of 1 as "not given",
            // which fits: 0/1 takes every line.
            const Shard shard = parseShard(value());
            o.shardIndex = shard.k;
            o.shardCount = shard.n;
        } else if (name == "--jobs") {
            // The range starts at 1, which leaves 0 to mean that --jobs was not given; the check
            // for a single shot relies on it.
            o.jobs = wholeNumber(name, value(), 1, 256);
        } else if (name == "--progress") {
            o.progress = value();
            if (o.progress != "auto" && o.progress != "bar" && o.progress != "plain" &&
                o.progress != "none") {
                throw UsageError("--progress must be auto, bar, plain or none, not \"" +
                                 o.progress + "\"");
            }
        } else if (name == "--cache-mb") {
            // The upper bound is 1048576 MB. Unlike --jobs, 0 is a value the user may give.
            o.cacheMb = wholeNumber(name, value(), 0, 1 << 20);
        } else if (name == "--serve") {
            // The address may be left out: "--serve --jobs 4" serves on the default one.
            if (inlineValue) {
                o.serve = *inlineValue;
            } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
                // The next argument is an address only if it does not start with '-'; in "--serve
                // 8080 --jobs 4" the 8080 is taken, in "--serve --jobs 4" nothing is.
                o.serve = args[++i];
            } else {
                o.serve = "127.0.0.1:8080";
            }
            // The result is dropped: the call is here so that a bad address fails with the other
            // usage errors. serviceSettings parses the text again for use.
            parseListenAddress(*o.serve);
        } else if (name == "--orientation") {
            // Laid after the angles, wherever it stands: it belongs to the pose they give.
            orientation = {value(), name};
        } else if (name == "--max-edge") {
            o.maxEdge = wholeNumber(name, value(), 1, render::kMaxViewEdge);
        } else if (const serve::LimitSetting* limit = serve::findLimitSetting(name)) {
            // Name, range and target member all come from the table that usage() and the check for
            // --serve walk too, so a new limit needs no branch here.
            o.limits.*limit->value = wholeNumber(name, value(), static_cast<int>(limit->min),
                                                 static_cast<int>(limit->max));
        } else if (!name.starts_with("--") || name == "--output" ||
                   !setShot(std::string_view(name).substr(2), value(), name)) {
            throw UsageError("unknown option \"" + given + "\"");
        }
    }
    // Help and version need no -o and skip the checks of combinations. The loop has still run to
    // its end, so an unknown option beside --help throws.
    if (o.help || o.version) return o;
    // Through setShot, so it is recorded as the last setting and comes after the angles again when
    // the settings are replayed over a file.
    if (orientation) setShot("orientation", orientation->first, orientation->second);
    if (settingsFile) {
        // The file is laid over the defaults alone, then every option given over it, so that an
        // option meets the file's values as it would a line or a request meeting the command
        // line's (an orientation in the file goes with the file's angles, not the options').
        const std::string output = o.output.file;
        // Assigns only the engine::Shot part of the options; those of the run, such as the batch,
        // the jobs and the limits, keep what the loop gave them. The output name is saved around
        // it because the replay does not bring it back.
        static_cast<engine::Shot&>(o) = engine::Shot{};
        o.output.file = output;
        try {
            engine::readSettingsFile(*settingsFile, o);
        } catch (const engine::SettingError& e) {
            throw UsageError(e.what());
        }
        // Replayed in the order given, so a later option meets the same earlier ones as in the
        // loop. It calls setShotOption and not setShot, which would append to the vector being
        // walked.
        for (const auto& [key, value, label] : shotSettings)
            setShotOption(o, key, value, label);
    }
    try {
        // The keys given as options, without those that came from the settings file. The lambdas
        // below put "--" before a key so that messages name it as the user typed it.
        std::vector<std::string> given;
        for (const auto& setting : shotSettings)
            given.push_back(setting[0]);
        // A scene first: what it says of a product's own options is the first thing to hear.
        engine::settleScene(o, given, [](std::string_view key) { return "--" + std::string(key); });
        engine::settleCover(o, given, [](std::string_view key) { return "--" + std::string(key); });
    } catch (const engine::SettingError& e) {
        throw UsageError(e.what());
    }
    // A limit counts as given when it differs from its default, so one set to exactly its default
    // passes without --serve. --max-edge is not among these limits and goes with a single shot or
    // a batch too.
    const serve::Limits defaults;
    bool serviceLimits = false;
    for (const serve::LimitSetting& s : serve::kLimitSettings)
        serviceLimits |= o.limits.*s.value != defaults.*s.value;
    if (o.serve) {
        if (o.batch) throw UsageError("--serve and --batch are two ways to run; choose one");
        if (haveOutput) throw UsageError("a service sends its images to its clients; drop -o");
        // Each is compared with the value it starts with, so "--progress=auto" is accepted here.
        // --jobs and --cache-mb are missing from the list because serviceSettings passes them on.
        if (o.report || o.skipExisting || o.shardCount != 1 || o.progress != "auto" ||
            o.contactSheet) {
            throw UsageError("--report, --skip-existing, --shard, --progress and --contact-sheet "
                             "go with --batch");
        }
        // Leaves before the checks of -o and of the output settings: a service writes no file of
        // its own, and the shot options are only defaults for its requests.
        return o;
    }
    if (serviceLimits) {
        throw UsageError("the limits of a service (--max-body-mb, --queue, --timeout ...) go "
                         "with --serve");
    }
    if (o.batch) {
        // Both would read the same stream, and the scene has already read it to its end, so the
        // manifest would come out empty.
        if (*o.batch == "-" && sceneInput) {
            throw UsageError("--scene - and --batch - both read standard input; give the scene "
                             "or the manifest as a file");
        }
        if (haveOutput) throw UsageError("-o names one file; in a batch each line names its own");
        // The lines' own output names decide their format, unless the command line names one.
        if (o.output.format) checkOutputSettings(o);
        return o;
    }
    // From here on it is a single shot, which needs a name to write to; "-" counts as one.
    if (!haveOutput) throw UsageError("no output file given (-o FILE)");
    checkOutputSettings(o);
    // --progress and --cache-mb are not refused: a single shot shows its progress too when it
    // takes long.
    if (o.report || o.skipExisting || o.shardCount != 1 || o.jobs != 0 || o.contactSheet) {
        throw UsageError(
            "--report, --skip-existing, --shard, --jobs and --contact-sheet go with --batch");
    }
    return o;
}

} // namespace cli
