#pragma once

#include "Mipmap.h"

#include <QImage>

#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

// A picture decoded for the renderer, with its mip chain; shared, never changed.
struct Picture {
    QImage image;
    render::MipChain mips;
    QSize source; // the picture's own size, before it was fitted to the renderer's limit
    std::vector<std::string> warnings; // what the user should hear of it, each time it is used
    // A full cover's front: its spine and back, and the product's proportions it gives.
    std::shared_ptr<const Picture> coverSpine, coverBack;
    double coverWidth = 0, coverHeight = 0, coverDepth = 0;
    std::size_t bytes() const;
};
using PicturePtr = std::shared_ptr<const Picture>;

// Pictures by key: a picture that several shots use is read, decoded and mip-mapped once, also
// when they ask for it at the same time. A file's key holds its path, size and modification
// time, so a file changed between shots is read again. Safe to use from several threads.
//
// What is kept follows the work, within a bound of decoded bytes (least recently used out
// first; a picture larger than the bound is handed out and not kept):
// - a claimed picture (a file that queued shots name) is kept only while a claim on its name
//   is left: a catalogue whose every line has its own cover holds only the covers ahead;
// - a recent picture (an upload, a built-in picture) is kept until dropUnclaimed(), which the
//   engine calls when it has gone idle.
class PictureCache {
public:
    explicit PictureCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // The key of a file as it is now; throws what decoding the file would (FOpenError).
    static std::string keyOf(const std::string& path);

    // A shot ahead names the picture of this name (for a file, its path); claims add up.
    void claim(const std::string& name);
    // One claim fewer; the last one gone drops the name's pictures.
    void release(const std::string& name);

    // The cached picture for key, else make() made and kept: while name is claimed, or, for
    // an empty name, as a recent picture.
    PicturePtr get(const std::string& key, const std::string& name,
                   const std::function<PicturePtr()>& make);

    // Drops every picture that no claim holds.
    void dropUnclaimed();

    std::size_t bytesHeld() const;
    // How many pictures get() has made (decoded) so far.
    long long makes() const;

private:
    struct Entry {
        PicturePtr picture;
        std::string name; // empty: recent
        std::list<std::string>::iterator age;
    };
    void keep(const std::string& key, const std::string& name, const PicturePtr& made);
    void drop(std::map<std::string, Entry>::iterator it);

    mutable std::mutex mutex_;
    std::size_t maxBytes_;
    std::size_t held_ = 0;
    std::map<std::string, Entry> entries_;
    std::list<std::string> ages_; // most recently used first
    std::map<std::string, int> claims_;
    std::map<std::string, std::shared_future<PicturePtr>> making_; // being made, by key
    long long makes_ = 0;
};

} // namespace engine
