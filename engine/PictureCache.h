#pragma once

#include "Mipmap.h"

#include <QImage>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace engine {

// A picture decoded for the renderer, with its mip chain; shared, never changed.
struct Picture {
    QImage image;
    render::MipChain mips;
    std::size_t bytes() const;
};
using PicturePtr = std::shared_ptr<const Picture>;

// Pictures by file: a picture that several shots use is read, decoded and mip-mapped once.
// Keyed by the file's path, size and modification time, so a file changed between shots is read
// again. Bounded by decoded bytes, least recently used out first; a picture larger than the
// bound is handed out and not kept. Safe to use from several threads.
class PictureCache {
public:
    explicit PictureCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // The key of a file as it is now; throws what decoding the file would (FOpenError).
    static std::string keyOf(const std::string& path);

    // The cached picture for key, else make() made and kept.
    PicturePtr get(const std::string& key, const std::function<PicturePtr()>& make);

    std::size_t bytesHeld() const;

private:
    struct Entry {
        PicturePtr picture;
        std::list<std::string>::iterator age;
    };
    mutable std::mutex mutex_;
    std::size_t maxBytes_;
    std::size_t held_ = 0;
    std::map<std::string, Entry> entries_;
    std::list<std::string> ages_; // most recently used first
};

} // namespace engine
