#pragma once

#include <stdexcept>
#include <string>

namespace image {

// Failures of reading and writing pictures; what() is the message the user sees.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file cannot be opened for reading.
class FOpenError : public ImageError {
public:
    using ImageError::ImageError;
};

// The file was read but holds no picture that a decoder accepts.
class BitmapLoadingFailed : public ImageError {
public:
    using ImageError::ImageError;
};

// A picture whose header claims more pixels than any decoder here takes: what() is empty, the
// caller names the file and the limit.
class PictureTooLarge : public BitmapLoadingFailed {
public:
    PictureTooLarge(int width, int height)
        : BitmapLoadingFailed(""), width(width), height(height) {}
    int width, height;
};

// No PNG encoder could be set up.
class BitmapSavingFailed : public ImageError {
public:
    using ImageError::ImageError;
};

// The target file cannot be created or replaced.
class FCreateError : public ImageError {
public:
    using ImageError::ImageError;
};

// Writing stopped part-way (for example a full disk). what() is the window's short message;
// details() adds the file and the system's reason, for front ends that report to a log.
class WriteError : public ImageError {
public:
    WriteError(const std::string& file, const std::string& reason)
        : ImageError("Stream write error"),
          details_("Stream write error \"" + file + "\". " + reason), file_(file), reason_(reason) {
    }
    const std::string& details() const { return details_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    std::string details_, file_, reason_;
};

} // namespace image
