#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// The bytes of a PNG file of w x h pixels of one colour, as a client would upload it.
inline QByteArray pngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
