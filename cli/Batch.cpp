#include "Batch.h"

#include "BatchEngine.h"
#include "FileWrite.h"
#include "Manifest.h"
#include "Progress.h"
#include "Renderer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>
#include <unistd.h>

namespace cli {
namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

// The first SIGINT or SIGTERM stops the batch taking new shots; the ones in flight finish and
// the summary is printed. A second one ends the process at once, removing unfinished files.
extern "C" void stopTakingShots(int sig) {
    g_stopSignal = sig;
    image::installWriteSignalHandlers();
}

void catchStopSignals() {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = stopTakingShots;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr); // no SA_RESTART: a read of the manifest is cut short
    }
}

// Report lines go out whole, one JSON object each, as shots end.
class Report {
public:
    explicit Report(const std::optional<std::string>& name) {
        if (!name) return;
        if (*name == "-") {
            file_ = stdout;
            return;
        }
        file_ = std::fopen(name->c_str(), "w");
        if (!file_) {
            throw UsageError("cannot open the report \"" + *name +
                             "\": " + image::systemMessage(errno));
        }
        owned_ = true;
    }
    ~Report() {
        if (owned_) std::fclose(file_);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void write(const QJsonObject& line) {
        if (!file_) return;
        const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
};

QJsonObject failure(long long line, const std::string& error) {
    return {{"line", line}, {"status", "error"}, {"error", QString::fromStdString(error)}};
}

// The shots a manifest file holds for this shard, for the progress line's total.
long long countShots(const std::string& path, const Shard& shard) {
    std::ifstream in(path);
    std::string text;
    long long shots = 0;
    for (long long index = 0; std::getline(in, text); ++index) {
        if (!shard.takes(index)) continue;
        const auto first = text.find_first_not_of(" \t\r");
        if (first != std::string::npos && text[first] != '#') ++shots;
    }
    return shots;
}

} // namespace

int runBatch(const Options& o) {
    std::ifstream file;
    std::istream* manifest = &std::cin;
    std::string folder;
    if (*o.batch != "-") {
        file.open(*o.batch);
        if (!file) {
            throw UsageError("cannot open the manifest \"" + *o.batch +
                             "\": " + image::systemMessage(errno));
        }
        manifest = &file;
        folder = std::filesystem::absolute(*o.batch).parent_path().string();
    }
    Report report(o.report);
    catchStopSignals();

    const Shard shard{o.shardIndex, o.shardCount};
    Progress progress(o.progress);
    if (progress.shown() && *o.batch != "-") progress.setTotal(countShots(*o.batch, shard));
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
                report.write(line);
            } else {
                ++failed;
                report.write(failure(r.line, r.error));
            }
            progress.update(done, failed, skipped);
        },
        engine::EngineLimits{256ll << 20, o.maxEdge.value_or(render::kMaxViewEdge)});

    std::set<std::string> outputs;
    std::string text;
    for (long long index = 0; !g_stopSignal && std::getline(*manifest, text); ++index) {
        if (!shard.takes(index)) continue;
        const long long line = index + 1;
        std::optional<Options> shot;
        try {
            shot = parseManifestLine(text, o, folder);
        } catch (const ManifestError& e) {
            ++failed;
            report.write(failure(line, e.what()));
            continue;
        }
        if (!shot) continue;
        const std::string key = std::filesystem::absolute(shot->output).lexically_normal().string();
        if (!outputs.insert(key).second) {
            ++failed;
            report.write(
                failure(line, "the output \"" + shot->output + "\" is named by an earlier line"));
            continue;
        }
        if (o.skipExisting && std::filesystem::exists(shot->output)) {
            ++skipped;
            report.write({{"line", line},
                          {"output", QString::fromStdString(shot->output)},
                          {"status", "skipped"}});
            continue;
        }
        engine.submit(line, *shot);
    }
    // Told to stop: only the shots under way are finished, not the lines read ahead.
    if (g_stopSignal) engine.dropQueued();
    engine.finish();
    progress.end();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(
        stderr,
        "veltrano-render: %lld done, %lld failed, %lld skipped in %.1f s (%.1f shots/s)%s\n", done,
        failed, skipped, seconds, seconds > 0 ? done / seconds : 0.0,
        g_stopSignal ? ", stopped by a signal" : "");
    if (g_stopSignal) return 128 + g_stopSignal;
    return failed > 0 ? 1 : 0;
}

} // namespace cli
