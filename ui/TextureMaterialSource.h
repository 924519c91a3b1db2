#pragma once

#include <QImage>
#include <QObject>

#include <functional>

// A picture that faces of the box are drawn with; every change is shown at the next redraw.
class TextureMaterialSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QImage& texture() const { return texture_; }
    // The picture must be premultiplied RGBA8888. The uploader sees it first; when it throws,
    // the texture keeps its picture and the exception passes on.
    void setTexture(QImage picture) {
        if (uploader_) uploader_(picture);
        texture_ = std::move(picture);
        emit changed();
    }
    void setUploader(std::function<void(const QImage&)> uploader) {
        uploader_ = std::move(uploader);
    }

signals:
    void changed();

private:
    QImage texture_;
    std::function<void(const QImage&)> uploader_;
};
