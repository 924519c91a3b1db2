#include "ImageView.h"

#include <QPainter>

QRect ImageView::pictureRect() const {
    if (picture_.isNull()) return {};
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void ImageView::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    const QRect target = pictureRect();
    // Smooth scaling of a large picture takes tens of milliseconds; do it once per size, not on
    // every repaint.
    const QSize pixels = (QSizeF(target.size()) * devicePixelRatioF()).toSize();
    if (scaled_.size() != pixels) {
        scaled_ = picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(devicePixelRatioF());
    }
    QPainter p(this);
    p.drawImage(target.topLeft(), scaled_);
}
