#pragma once

#include "ColourProfile.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace image {

// A decoder that hands out a picture's rows top first, as premultiplied RGBA8888, so that a
// picture too large to hold twice can go to the renderer band by band. Every picture of its
// formats is decoded this way, whole pictures included, so the two never differ.
class RowReader {
public:
    virtual ~RowReader() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    // As EXIF says (1: the rows as they come are upright); the reader hands them as stored.
    int orientation() const { return orientation_; }
    // What the user should hear about the picture (a profile that cannot be used, ...).
    const Warnings& warnings() const { return warnings_; }
    // Decodes the next count rows into dst. Throws BitmapLoadingFailed (with an empty message:
    // the caller names the file) when the data is damaged or ends early.
    virtual void readRows(std::uint8_t* dst, long long bytesPerLine, int count) = 0;

protected:
    int width_ = 0, height_ = 0;
    int orientation_ = 1;
    Warnings warnings_;
};

// A row reader for PNG or JPEG bytes (which must outlive it); null for other formats. Its rows
// are in sRGB, converted through the file's colour profile; name goes into its warnings. Throws
// BitmapLoadingFailed when the header is damaged, claims more than the decoded-size cap, or
// claims more than the file can hold.
std::unique_ptr<RowReader> openRowReader(const QByteArray& bytes, const QString& name);

} // namespace image
