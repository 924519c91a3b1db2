#pragma once

#include <QImage>
#include <QObject>

// A picture that faces of the box are drawn with; every change is shown at the next redraw.
class TextureMaterialSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QImage& texture() const { return texture_; }
    // The picture must be premultiplied RGBA8888.
    void setTexture(QImage picture) {
        texture_ = std::move(picture);
        emit changed();
    }

signals:
    void changed();

private:
    QImage texture_;
};
