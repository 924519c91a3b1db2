/*
 * Turns an environment picture, from a file or from bytes, into a shared map with its warnings,
 * and keeps the latest few for reuse. Both cache entry points build a text key and go through
 * kept(), which calls the matching loader only on a miss. Reading and decoding failures of the
 * kinds caught here leave as ShotError.
 */
#include "EnvironmentFiles.h"

#include "EnvironmentFile.h"
#include "Files.h"
#include "Shot.h"
#include "ShotSettings.h"

#include <QCryptographicHash>

namespace engine {
namespace {

constexpr std::size_t kKeptEnvironments = 4;

} // namespace

LoadedEnvironment loadEnvironmentBytes(const QByteArray& bytes, const std::string& name) {
    try {
        render::EnvironmentRead read =
            render::readEnvironment(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                    static_cast<std::size_t>(bytes.size()), name);
        return {std::make_shared<const render::RadianceMap>(std::move(read.map)),
                std::move(read.warnings)};
    } catch (const render::EnvironmentFileError& e) {
        throw ShotError(e.what());
    }
}

LoadedEnvironment loadEnvironmentFile(const std::string& path) {
    QByteArray bytes;
    try {
        bytes = readSmallRegularFile(path, "environment", kMaxEnvironmentFileBytes);
    } catch (const SettingError& e) {
        throw ShotError(e.what());
    }
    return loadEnvironmentBytes(bytes, "environment \"" + path + '"');
}

// The lock is released while load() runs, so a slow read does not hold up other lookups; two
// threads missing the same key may both load it. If load() throws, nothing is stored.
template <typename F> LoadedEnvironment EnvironmentCache::kept(const std::string& key, F&& load) {
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [k, e] : kept_)
            if (k == key) return e;
    }
    LoadedEnvironment loaded = load();
    const std::lock_guard lock(mutex_);
    kept_.emplace_front(key, loaded);
    // Hits do not reorder entries, so a fifth insertion drops the oldest inserted, however
    // recently it was used.
    if (kept_.size() > kKeptEnvironments) kept_.pop_back();
    return loaded;
}

LoadedEnvironment EnvironmentCache::file(const std::string& path) {
    const std::optional<platform::FileStatus> status = platform::statusOf(path);
    // A file changed in place reads again; one that cannot be looked at fails as it reads.
    if (!status) return loadEnvironmentFile(path);
    const std::string key = "file\n" + path + '\n' + std::to_string(status->size) + ' ' +
                            std::to_string(status->modified);
    return kept(key, [&] { return loadEnvironmentFile(path); });
}

LoadedEnvironment EnvironmentCache::bytes(const QByteArray& bytes, const std::string& name) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // The name is in the key because the reader receives it too: equal bytes under another name
    // are read again.
    return kept("bytes\n" + name + '\n' + digest.toHex().toStdString(),
                [&] { return loadEnvironmentBytes(bytes, name); });
}

} // namespace engine
