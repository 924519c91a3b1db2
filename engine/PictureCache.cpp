/*
 * Hands out shared pictures by key, letting one caller make a new picture while others asking for
 * the same key wait for it. get() looks up and registers under mutex_, runs make() without it,
 * then passes the result to keep(), which decides whether it stays. Entries, their order of use
 * and the byte total change together under that mutex. A named picture stays only if claim() came
 * before it was ready.
 */
#include "PictureCache.h"

#include "FileWrite.h"
#include "Files.h"
#include "ImageError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace engine {

// Covers are counted through the same method, so a front with a spine and back weighs as all three
// together.
std::size_t Picture::bytes() const {
    std::size_t n = static_cast<std::size_t>(image.sizeInBytes());
    for (const render::MipLevel& m : mips)
        n += m.rgba.size();
    for (const auto& face : {coverSpine, coverBack})
        if (face) n += face->bytes();
    return n;
}

std::string PictureCache::keyOf(const std::string& path) {
    const std::optional<platform::FileStatus> st = platform::statusOf(path);
    if (!st) {
        // Saved first, since the calls that build the message may change errno.
        const int e = errno;
        throw image::FOpenError(
            "Cannot open file \"" +
            QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath().toStdString() + "\". " +
            image::systemMessage(e));
    }
    return path + '\n' + std::to_string(st->size) + '\n' + std::to_string(st->modified);
}

PicturePtr PictureCache::get(const std::string& key, const std::string& name,
                             const std::function<PicturePtr()>& make) {
    std::shared_future<PicturePtr> pending;
    std::promise<PicturePtr> promise;
    {
        const std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            // Splicing moves the list node itself, so the iterator stored in the entry stays
            // valid.
            ages_.splice(ages_.begin(), ages_, it->second.age);
            if (name.empty()) it->second.name.clear(); // a request's picture outlives the batch's
            return it->second.picture;
        }
        if (auto it = making_.find(key); it != making_.end()) {
            pending = it->second;
        } else {
            // Registered under the same lock as both lookups, so two callers cannot both become
            // the maker of one key.
            making_.emplace(key, promise.get_future().share());
            ++makes_;
        }
    }
    if (pending.valid()) {
        // Shots decoded ahead on several workers often name the same new picture at once: one
        // decode serves them all. Other pictures never wait for it.
        try {
            return pending.get();
        } catch (...) {
            // Failed there: tried here again, so that the error carries this caller's words.
            {
                const std::lock_guard lock(mutex_);
                ++makes_;
            }
            // This result goes to this caller alone and is not kept.
            return make();
        }
    }
    PicturePtr made;
    try {
        made = make();
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            // Erased before the waiters hear of the failure, so a later request starts afresh
            // instead of joining a failed future.
            making_.erase(key);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    // keep() swaps the making_ record for the entry under one lock.
    keep(key, name, made);
    promise.set_value(made);
    return made;
}

void PictureCache::keep(const std::string& key, const std::string& name, const PicturePtr& made) {
    const std::lock_guard lock(mutex_);
    making_.erase(key);
    const std::size_t size = made->bytes();
    if (size > maxBytes_) return;
    // The shots that named it have all ended (one failed before its other picture was ready).
    if (!name.empty() && !claims_.contains(name)) return;
    // With a bound of 100, 90 held and 30 coming, the oldest go until at most 70 is left.
    while (held_ + size > maxBytes_ && !ages_.empty())
        drop(entries_.find(ages_.back()));
    ages_.push_front(key);
    entries_[key] = {made, name, ages_.begin()};
    held_ += size;
}

void PictureCache::claim(const std::string& name) {
    const std::lock_guard lock(mutex_);
    ++claims_[name];
}

void PictureCache::release(const std::string& name) {
    const std::lock_guard lock(mutex_);
    const auto claim = claims_.find(name);
    // With two claims the first release leaves 1 and returns here; a name without claims is
    // ignored.
    if (claim == claims_.end() || --claim->second > 0) return;
    claims_.erase(claim);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken before drop(), which invalidates the iterator to the erased entry only.
        const auto next = std::next(it);
        if (it->second.name == name) drop(it);
        it = next;
    }
}

void PictureCache::dropUnclaimed() {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (it->second.name.empty() || !claims_.contains(it->second.name)) drop(it);
        it = next;
    }
}

// The caller holds mutex_. The entry goes last, as its size and its place in ages_ are read from
// it.
void PictureCache::drop(std::map<std::string, Entry>::iterator it) {
    held_ -= it->second.picture->bytes();
    ages_.erase(it->second.age);
    entries_.erase(it);
}

std::size_t PictureCache::bytesHeld() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

long long PictureCache::makes() const {
    const std::lock_guard lock(mutex_);
    return makes_;
}

} // namespace engine
