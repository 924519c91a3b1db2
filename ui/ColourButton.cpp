/*
 * Converts colours between the scene's form and Qt's, asks for one through Qt's dialog and shows
 * one on a button.
 */
#include "ColourButton.h"

#include <QColorDialog>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

QColor toQColor(scene::Colour c) {
    return QColor(c.r, c.g, c.b);
}

scene::Colour toColour(const QColor& c) {
    // Alpha is dropped; the components lie in 0 to 255, so the casts lose nothing.
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

QColor askColour(const QColor& initial, QWidget* parent, const QString& title) {
    return QColorDialog::getColor(initial, parent, title);
}

void showColour(QPushButton* button, const QColor& colour) {
    QPixmap swatch(16, 16);
    swatch.fill(colour);
    button->setIcon(QIcon(swatch));
    button->setText(colour.name());
}
