/*
 * Keeps a real value in value_ and mirrors it, rounded to hundredths, in the integer position of
 * the underlying QSlider. Arrow keys, drags and page steps all end in setValue(), which limits the
 * value, moves the thumb and emits changed(). A left press beside the thumb is handled here with a
 * timer; one on the thumb goes to QSlider.
 */
#include "TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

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
        // This must stay out while setValue() moves the thumb: 12.346 sits at position 1235, and
        // reading that back would turn the value into 12.35.
        if (!syncing_) setValue(static_cast<double>(position) / kScale);
    });
    connect(&pageRepeat_, &QTimer::timeout, this, [this] {
        pageRepeat_.setInterval(kRepeatInterval);
        stepTowardsPointer();
    });
}

// The thumb's centre travels the groove less one thumb width: with a groove 370 wide from x 0 and
// a thumb of 10, x 95 gives 90. With no room to travel the current value comes back, so a press
// makes no step.
double TrackBar::valueAt(const QPoint& pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect thumb =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - thumb.width();
    if (span <= 0) return value_;
    const double x = pos.x() - groove.x() - thumb.width() / 2.0;
    return std::clamp(x / span * 360.0, 0.0, 360.0);
}

bool TrackBar::onThumb(const QPoint& pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()
        ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this)
        .contains(pos);
}

// From 10 with the pointer at 22 the value goes to 15, then 20, and the remaining gap of 2 stops
// the timer.
void TrackBar::stepTowardsPointer() {
    // Whole steps only: a step that would carry the value past the pointer is not taken.
    const double gap = pointerValue_ - value_;
    if (std::abs(gap) < kPageStep) {
        pageRepeat_.stop();
        return;
    }
    setValue(value_ + (gap > 0 ? kPageStep : -kPageStep));
}

void TrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || onThumb(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    // A press beside the thumb steps towards the pointer and repeats while the button is held,
    // with the same pause before the first repeat as Qt's own sliders.
    event->accept();
    pointerValue_ = valueAt(event->position().toPoint());
    stepTowardsPointer();
    if (std::abs(pointerValue_ - value_) >= kPageStep) pageRepeat_.start(kRepeatDelay);
}

void TrackBar::mouseMoveEvent(QMouseEvent* event) {
    if (pageRepeat_.isActive()) {
        // While the press repeats, moving the pointer only changes the target of the next step.
        pointerValue_ = valueAt(event->position().toPoint());
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (pageRepeat_.isActive() || event->button() == Qt::LeftButton) pageRepeat_.stop();
    QSlider::mouseReleaseEvent(event);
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
        // setValue() limits the result, so 12.3 becomes 11.3 but 0.4 becomes 0.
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
