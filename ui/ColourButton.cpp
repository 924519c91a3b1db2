/*
 * Converts colours between the scene's bytes and Qt's QColor, shows them on buttons, and finds a
 * spine picture's average colour. The functions share no state. The average comes from halving the
 * picture until no smaller level is left, then dividing the alpha out of the last level's first
 * pixel.
 */
#include "ColourButton.h"

#include "Decode.h"
#include "Mipmap.h"

#include <QColorDialog>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

QColor toQColor(scene::Colour c) {
    return QColor(c.r, c.g, c.b);
}

scene::Colour toColour(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

QColor askColour(const QColor& initial, QWidget* parent, const QString& title) {
    return QColorDialog::getColor(initial, parent, title);
}

void showColour(QPushButton* button, const QColor& colour, bool drawnWhenGreyed) {
    QPixmap swatch(16, 16);
    swatch.fill(colour);
    QIcon icon(swatch);
    if (drawnWhenGreyed) icon.addPixmap(swatch, QIcon::Disabled);
    button->setIcon(icon);
    button->setText(colour.name());
}

QColor spineAverage(const QImage& picture) {
    if (picture.isNull()) return QColor(0x80, 0x80, 0x80);
    // The renderer's own levels, so that the colour is its colour to the last bit; only the
    // level being halved is kept.
    const render::PixelView whole = image::pixelView(picture);
    render::MipLevel last = render::halve(whole);
    for (render::MipLevel next = render::halve(last.view()); next.width > 0;
         next = render::halve(last.view()))
        last = std::move(next);
    const std::uint8_t* px = last.width > 0 ? last.rgba.data() : whole.rgba;
    if (px[3] == 0) return QColor(0x80, 0x80, 0x80);
    // Adds half the alpha before dividing, to round to nearest: c = 64 at alpha 128 gives (16320 +
    // 64) / 128 = 128. The test above keeps the divisor from being 0.
    const auto straight = [&](std::uint8_t c) {
        return std::min(255, (c * 255 + px[3] / 2) / px[3]);
    };
    return QColor(straight(px[0]), straight(px[1]), straight(px[2]));
}
