#pragma once

#include <QImage>
#include <QWidget>

// A picture preview: the picture scaled up or down to fit, aspect kept, centred.
class ImageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    const QImage& picture() const { return picture_; }
    void setPicture(QImage picture) {
        picture_ = std::move(picture);
        scaled_ = QImage();
        update();
    }
    // Where the picture lands inside the widget.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
    QImage scaled_; // picture_ at the size it is shown
};
