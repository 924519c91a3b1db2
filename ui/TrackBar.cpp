#include "TrackBar.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 360 * kScale);
    setSingleStep(kScale);
    setPageStep(5 * kScale);
    setTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Positions the slider reaches by itself (drag, press beside the thumb) become the value.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (!syncing_) setValue(static_cast<double>(position) / kScale);
    });
}

void TrackBar::setValue(double v) {
    v = std::clamp(v, 0.0, 360.0);
    if (v == value_) return;
    value_ = v;
    syncing_ = true;
    QSlider::setValue(static_cast<int>(std::lround(v * kScale)));
    syncing_ = false;
    emit changed();
}

void TrackBar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        setValue(value_ - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        setValue(value_ + 1);
        break;
    case Qt::Key_Home:
        setValue(0);
        break;
    case Qt::Key_End:
        setValue(360);
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
}
