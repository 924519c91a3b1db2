#pragma once

#include <QSlider>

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

private:
    static constexpr int kScale = 100; // positions of the underlying slider per unit
    double value_ = 0;
    bool syncing_ = false;
};
