#include "Batch.h"

#include "BatchEngine.h"
#include "ContactSheet.h"
#include "FileWrite.h"
#include "Files.h"
#include "LineReader.h"
#include "Manifest.h"
#include "Process.h"
#include "Progress.h"
#include "Renderer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cli {
namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
// Raised by the handler, whatever thread it runs on, to end a wait for the manifest's next
// line. Made once and kept for the life of the process: the handler may run at any time.
platform::Wakeup* g_wake = nullptr;

// The first SIGINT or SIGTERM stops the batch taking new shots; the ones in flight finish and
// the summary is printed. A second one ends the process at once, removing unfinished files.
extern "C" void stopTakingShots(int sig) {
    const int saved = errno;
    g_stopSignal = sig;
    g_wake->raise();
    image::installWriteSignalHandlers();
    errno = saved;
}

void catchStopSignals() {
    if (!g_wake) g_wake = new platform::Wakeup;
    platform::onStopRequests(stopTakingShots); // a read of the manifest is cut short
}

// Which file a name or descriptor is, for regular files only: the manifest and the report must
// never be the same file, nor the output of a line, however their names reach it (links, "..",
// hard links, a redirection of standard input or output).
using FileId = platform::FileIdentity;

std::optional<FileId> fileIdOf(const std::optional<platform::FileStatus>& st) {
    if (!st || !st->regular()) return std::nullopt;
    return st->identity;
}

std::optional<FileId> fileIdOf(const std::string& path) {
    return fileIdOf(platform::statusOf(path));
}

std::optional<FileId> fileIdOf(int fd) {
    return fileIdOf(platform::statusOf(fd));
}

// Hands the first stop signal to the engine as it comes: the main thread may then be waiting in
// the engine (for room ahead of the pipeline, or for the last shots), where the signal's wake-up
// cannot reach it, and shots read ahead must not begin meanwhile.
class StopWatcher {
public:
    explicit StopWatcher(engine::BatchEngine& engine) {
        thread_ = std::thread([this, &engine] {
            if (g_wake->waitEither(done_) && g_stopSignal) engine.stopTaking();
        });
    }
    ~StopWatcher() {
        done_.raise();
        thread_.join();
    }
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

private:
    platform::Wakeup done_;
    std::thread thread_;
};

// Report lines go out whole, one JSON object each, as shots end. A line that cannot be written
// is not a silent loss: the first failure is said at once, and the run then counts it as failed.
class Report {
public:
    Report(const std::optional<std::string>& name,
           const std::vector<std::pair<FileId, std::string>>& inputs)
        : name_(name.value_or("")) {
        if (!name) return;
        if (*name == "-") {
            file_ = stdout;
            id_ = fileIdOf(STDOUT_FILENO);
            // ">> m.jsonl": each line it adds would be read as a shot, and fail, and add one;
            // ">> side.png" would spoil the picture.
            for (const auto& [id, what] : inputs) {
                if (id_ == id) {
                    throw UsageError("the report on standard output would go into the " + what);
                }
            }
            return;
        }
        const std::optional<FileId> existing = fileIdOf(*name);
        for (const auto& [id, what] : inputs) {
            if (existing == id) {
                throw UsageError("the report \"" + *name + "\" would replace the " + what);
            }
        }
        // A report gets its folders, as the outputs do: a scheduler's job writes it into a
        // fresh place.
        const std::filesystem::path folder = platform::fsPath(*name).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) {
                throw UsageError("cannot create the report's folder \"" + platform::nameOf(folder) +
                                 "\": " + image::systemMessage(ec.value()));
            }
        }
        file_ = platform::openStream(*name, "w");
        if (!file_) {
            throw UsageError("cannot open the report \"" + *name +
                             "\": " + image::systemMessage(errno));
        }
        id_ = fileIdOf(::fileno(file_));
        owned_ = true;
    }
    ~Report() {
        if (owned_) std::fclose(file_);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    const std::optional<FileId>& id() const { return id_; }
    bool failed() const { return error_ != 0; }

    void write(const QJsonObject& line) {
        if (!file_ || failed()) return;
        const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        errno = 0;
        if (std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), file_) !=
                static_cast<size_t>(text.size()) ||
            std::fflush(file_) != 0) {
            fail(errno);
        }
    }

    // Ends the report; a close that fails loses what the system held back.
    void close() {
        if (!owned_) return;
        owned_ = false;
        errno = 0;
        if (std::fclose(file_) != 0 && !failed()) fail(errno);
        file_ = nullptr;
    }

private:
    void fail(int error) {
        error_ = error != 0 ? error : EIO;
        std::fprintf(stderr, "veltrano-render: cannot write the report \"%s\": %s\n",
                     name_ == "-" ? "standard output" : name_.c_str(),
                     image::systemMessage(error_).c_str());
    }

    std::string name_;
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    int error_ = 0;
    std::optional<FileId> id_;
};

QJsonObject failure(long long line, const std::string& error) {
    return {{"line", line}, {"status", "error"}, {"error", QString::fromStdString(error)}};
}

// The shots a manifest file holds for this shard, for the progress line's total. Only for a
// regular file: counting a pipe would use up the lines it is meant to render.
long long countShots(const std::string& path, const Shard& shard) {
    std::ifstream in(platform::fsPath(path));
    std::string text;
    long long shots = 0;
    for (long long index = 0; std::getline(in, text); ++index) {
        if (!shard.takes(index)) continue;
        const auto first = text.find_first_not_of(" \t\r");
        if (first != std::string::npos && text[first] != '#') ++shots;
    }
    return shots;
}

// The manifest's descriptor, closed with it.
class ManifestInput {
public:
    explicit ManifestInput(const std::string& name) {
        if (name == "-") return;
        // Not blocking: a FIFO without a writer yet is waited for where a signal can end the
        // wait, in LineReader.
        fd_ = platform::openForReading(name);
        std::optional<platform::FileStatus> st;
        const int error = fd_ < 0                           ? errno
                          : !(st = platform::statusOf(fd_)) ? errno
                          : st->directory()                 ? EISDIR
                                                            : 0;
        if (error != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw UsageError("cannot open the manifest \"" + name +
                             "\": " + image::systemMessage(error));
        }
        regular_ = st->regular();
    }
    ~ManifestInput() {
        if (fd_ != STDIN_FILENO) ::close(fd_);
    }
    ManifestInput(const ManifestInput&) = delete;
    ManifestInput& operator=(const ManifestInput&) = delete;

    int fd() const { return fd_; }
    bool regular() const { return regular_; }
    std::optional<FileId> id() const { return fileIdOf(fd_); }

private:
    int fd_ = STDIN_FILENO;
    bool regular_ = false;
};

// Whether the output is there already; throws ManifestError when the system cannot tell (a
// name too long for it, a folder that may not be searched).
bool outputExists(const std::string& output) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(platform::fsPath(output), ec);
    if (ec) {
        throw ManifestError("cannot tell whether the output \"" + output +
                            "\" exists: " + image::systemMessage(ec.value()));
    }
    return exists;
}

// A line's output comes with its folders, as a user naming "shots/0001.png" before the folder
// exists expects of a batch. Folders made for a line that then fails stay, as mkdir -p leaves
// them.
void makeFolderOf(const std::string& output) {
    const std::filesystem::path folder = platform::fsPath(output).parent_path();
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw ManifestError("cannot create the folder \"" + platform::nameOf(folder) +
                            "\": " + image::systemMessage(ec.value()));
    }
}

// Two lines name the same output when the system resolves their names to the same place.
std::string outputKey(const std::string& output) {
    if (auto resolved = image::resolvedOutputPath(output)) return *resolved;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(platform::fsPath(output), ec);
    return ec ? output : platform::nameOf(absolute);
}

} // namespace

// The files a run or a line reads, each with its name in messages: nothing the run writes may
// replace one of them.
using Inputs = std::vector<std::pair<FileId, std::string>>;

void addInput(Inputs& inputs, const std::optional<std::string>& name, const std::string& what) {
    if (!name) return;
    if (const auto id = fileIdOf(*name)) inputs.emplace_back(*id, what);
}

int runBatch(const Options& o) {
    const ManifestInput manifest(*o.batch);
    Inputs inputs;
    if (const auto id = manifest.id()) inputs.emplace_back(*id, "manifest");
    addInput(inputs, o.mainPicture, "front picture");
    addInput(inputs, o.sidePicture, "side picture");
    addInput(inputs, o.backPicture, "back picture");
    addInput(inputs, o.coverPicture, "full cover");
    addInput(inputs, o.foilMask, "foil mask");
    addInput(inputs, o.spotGlossMask, "spot-gloss mask");
    addInput(inputs, o.settingsFile, "settings file");
    addInput(inputs, o.studio.environmentFile, "environment");
    std::string folder;
    if (*o.batch != "-")
        folder =
            platform::nameOf(std::filesystem::absolute(platform::fsPath(*o.batch)).parent_path());
    std::optional<ContactSheet> sheet;
    std::string sheetKey;
    if (o.contactSheet) {
        try {
            sheet.emplace(*o.contactSheet);
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
        sheetKey = outputKey(*o.contactSheet);
        const auto same = [&sheetKey](const std::optional<std::string>& other) {
            return other && *other != "-" && outputKey(*other) == sheetKey;
        };
        if (same(o.batch)) throw UsageError("the contact sheet would replace the manifest");
        if (same(o.report)) throw UsageError("the contact sheet and the report are one file");
        const std::optional<FileId> sheetId = fileIdOf(*o.contactSheet);
        for (const auto& [id, what] : inputs) {
            if (sheetId == id) throw UsageError("the contact sheet would replace the " + what);
        }
    }
    Report report(o.report, inputs);
    // A report on a pipe whose reader has gone fails its writes rather than killing the run
    // half-way through a file.
    platform::writesFailOnClosedPipes();
    catchStopSignals();

    const Shard shard{o.shardIndex, o.shardCount};
    Progress progress(o.progress);
    if (progress.shown() && manifest.regular()) progress.setTotal(countShots(*o.batch, shard));
    long long done = 0, failed = 0, skipped = 0;
    const auto started = std::chrono::steady_clock::now();
    const int jobs =
        o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    engine::BatchEngine engine(
        jobs, static_cast<std::size_t>(o.cacheMb) << 20,
        [&](const engine::ShotResult& r) {
            if (r.ok) {
                ++done;
                QJsonObject line{{"line", r.line},
                                 {"output", QString::fromStdString(r.output)},
                                 {"status", "ok"},
                                 {"ms", std::round(r.ms * 10) / 10}};
                if (r.crop) {
                    line["crop"] = QJsonObject{{"x", r.crop->x},
                                               {"y", r.crop->y},
                                               {"width", r.crop->width},
                                               {"height", r.crop->height}};
                }
                if (!r.warnings.empty()) {
                    QJsonArray warnings;
                    for (const std::string& w : r.warnings)
                        warnings.append(QString::fromStdString(w));
                    line["warnings"] = warnings;
                }
                report.write(line);
                if (sheet) sheet->shot(r.line, r.thumbnail);
            } else {
                ++failed;
                report.write(failure(r.line, r.error));
                if (sheet) sheet->failed(r.line);
            }
            progress.update(done, failed, skipped);
        },
        engine::EngineLimits{256ll << 20, o.maxEdge.value_or(render::kMaxViewEdge)});

    const StopWatcher watcher(engine);

    std::set<std::string> outputs;
    LineReader lines(manifest.fd(), *g_wake);
    long long index = 0;
    for (std::optional<std::string> text; !g_stopSignal && (text = lines.next()); ++index) {
        if (!shard.takes(index)) continue;
        const long long line = index + 1;
        std::optional<Options> shot;
        try {
            shot = parseManifestLine(*text, o, folder);
            if (!shot) continue;
            if (sheet) sheet->addLine(line);
            makeFolderOf(shot->output.file);
            const std::string key = outputKey(shot->output.file);
            if (sheet && key == sheetKey) {
                throw ManifestError("the output \"" + shot->output.file +
                                    "\" is the contact sheet");
            }
            if (const auto id = fileIdOf(shot->output.file)) {
                const auto is = [&](const std::optional<FileId>& input, const std::string& what) {
                    if (id == input) {
                        throw ManifestError("the output \"" + shot->output.file + "\" is the " +
                                            what);
                    }
                };
                for (const auto& [input, what] : inputs)
                    is(input, what);
                is(report.id(), "report");
                if (shot->mainPicture) is(fileIdOf(*shot->mainPicture), "front picture");
                if (shot->sidePicture) is(fileIdOf(*shot->sidePicture), "side picture");
                if (shot->backPicture) is(fileIdOf(*shot->backPicture), "back picture");
                if (shot->coverPicture) is(fileIdOf(*shot->coverPicture), "full cover");
                if (shot->foilMask) is(fileIdOf(*shot->foilMask), "foil mask");
                if (shot->spotGlossMask) is(fileIdOf(*shot->spotGlossMask), "spot-gloss mask");
                if (shot->sceneFile) is(fileIdOf(*shot->sceneFile), "scene");
                if (shot->studio.environmentFile)
                    is(fileIdOf(*shot->studio.environmentFile), "environment");
                for (std::size_t i = 0; i < shot->products.size(); ++i) {
                    const engine::Shot& p = shot->products[i];
                    const std::string of = "front picture of product " + std::to_string(i + 1);
                    if (p.mainPicture) is(fileIdOf(*p.mainPicture), of);
                    if (p.sidePicture)
                        is(fileIdOf(*p.sidePicture),
                           "side picture of product " + std::to_string(i + 1));
                    if (p.backPicture)
                        is(fileIdOf(*p.backPicture),
                           "back picture of product " + std::to_string(i + 1));
                    if (p.coverPicture)
                        is(fileIdOf(*p.coverPicture),
                           "full cover of product " + std::to_string(i + 1));
                }
            }
            if (!outputs.insert(key).second) {
                throw ManifestError("the output \"" + shot->output.file +
                                    "\" is named by an earlier line");
            }
            if (o.skipExisting && outputExists(shot->output.file)) {
                ++skipped;
                report.write({{"line", line},
                              {"output", QString::fromStdString(shot->output.file)},
                              {"status", "skipped"}});
                if (sheet) sheet->skipped(line);
                continue;
            }
        } catch (const ManifestError& e) {
            ++failed;
            report.write(failure(line, e.what()));
            if (sheet) sheet->failed(line);
            continue;
        }
        if (sheet) shot->output.thumbnailEdge = ContactSheet::kThumbnailEdge;
        engine.submit(line, *shot);
    }
    // Told to stop: only the shots under way are finished, not the lines read ahead.
    if (g_stopSignal) engine.stopTaking();
    engine.finish();
    progress.end();
    if (lines.error() != 0) {
        // The lines after the failure were never seen: the batch is not complete.
        ++failed;
        std::fprintf(stderr,
                     "veltrano-render: cannot read the manifest \"%s\" past line %lld: %s\n",
                     o.batch->c_str(), index, image::systemMessage(lines.error()).c_str());
    }

    if (sheet) {
        // Even for a stopped run: the lines it reached, those it did not finish crossed out.
        try {
            sheet->write();
        } catch (const std::runtime_error& e) {
            ++failed;
            std::fprintf(stderr, "veltrano-render: %s\n", e.what());
        }
    }

    report.close();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(
        stderr,
        "veltrano-render: %lld done, %lld failed, %lld skipped in %.1f s (%.1f shots/s)%s%s\n",
        done, failed, skipped, seconds, seconds > 0 ? done / seconds : 0.0,
        report.failed() ? ", the report not written whole" : "",
        g_stopSignal ? ", stopped by a signal" : "");
    if (g_stopSignal) return 128 + g_stopSignal;
    return failed > 0 || report.failed() ? 1 : 0;
}

} // namespace cli
