#pragma once

#include <QSlider>
#include <QTimer>

// A horizontal slider over 0..360 holding any real value: dragging sets it continuously, arrow
// keys move it by exactly 1 from wherever it is, Home and End go to the ends, and a press beside
// the thumb steps 5 towards the pointer. changed() follows every change, never a non-change.
class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double v);

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr int kScale = 100; // positions of the underlying slider per unit
    static constexpr double kPageStep = 5;
    static constexpr int kRepeatDelay = 500; // ms
    static constexpr int kRepeatInterval = 50;
    double valueAt(const QPoint& pos) const;
    bool onThumb(const QPoint& pos) const;
    void stepTowardsPointer();

    double value_ = 0;
    bool syncing_ = false;
    double pointerValue_ = 0; // where the held press beside the thumb points
    QTimer pageRepeat_;
};
