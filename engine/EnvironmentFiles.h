#pragma once

#include "Environment.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// A user's environment decoded and fitted (render::readEnvironment), for
// render::Renderer::setEnvironment, with what its values needed (each a warning, drawn all the
// same).
struct LoadedEnvironment {
    std::shared_ptr<const render::RadianceMap> map;
    std::vector<std::string> warnings;
};

// The largest environment file read: a 16 Mpx OpenEXR of half-float RGBA, uncompressed, and
// room for its header.
constexpr long long kMaxEnvironmentFileBytes = 136LL << 20;

// ShotError naming the file when it cannot be read, is neither a Radiance HDR nor an OpenEXR
// file, or is one no environment can be made of (render::readEnvironment).
LoadedEnvironment loadEnvironmentFile(const std::string& path);
// As loadEnvironmentFile, for bytes sent (an upload) that name stands for.
LoadedEnvironment loadEnvironmentBytes(const QByteArray& bytes, const std::string& name);

// The last few environments read: a file by its path, size and time of change, bytes by their
// digest, so that thousands of shots in one environment read it once. Safe from any thread.
class EnvironmentCache {
public:
    LoadedEnvironment file(const std::string& path);
    LoadedEnvironment bytes(const QByteArray& bytes, const std::string& name);

private:
    template <typename F> LoadedEnvironment kept(const std::string& key, F&& load);
    std::mutex mutex_;
    std::deque<std::pair<std::string, LoadedEnvironment>> kept_;
};

} // namespace engine
