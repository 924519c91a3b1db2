#include "PictureCache.h"

#include "FileWrite.h"
#include "ImageError.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace engine {

std::size_t Picture::bytes() const {
    std::size_t n = static_cast<std::size_t>(image.sizeInBytes());
    for (const render::MipLevel& m : mips)
        n += m.rgba.size();
    return n;
}

std::string PictureCache::keyOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        throw image::FOpenError(
            "Cannot open file \"" +
            QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath().toStdString() + "\". " +
            image::systemMessage(e));
    }
    return path + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) +
           '.' + std::to_string(st.st_mtim.tv_nsec);
}

PicturePtr PictureCache::get(const std::string& key, const std::function<PicturePtr()>& make) {
    {
        const std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            ages_.splice(ages_.begin(), ages_, it->second.age);
            return it->second.picture;
        }
    }
    // Made outside the lock: two workers may decode the same new picture at once, which costs
    // time but never a wrong picture, and no decode waits for another.
    PicturePtr made = make();
    const std::size_t size = made->bytes();
    if (size > maxBytes_) return made;
    const std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.picture;
    while (held_ + size > maxBytes_ && !ages_.empty()) {
        const auto oldest = entries_.find(ages_.back());
        held_ -= oldest->second.picture->bytes();
        entries_.erase(oldest);
        ages_.pop_back();
    }
    ages_.push_front(key);
    entries_[key] = {made, ages_.begin()};
    held_ += size;
    return made;
}

std::size_t PictureCache::bytesHeld() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

} // namespace engine
