#pragma once

#include "Studio.h"

#include <QColor>
#include <QString>

class QImage;
class QPushButton;
class QWidget;

// The colours of the tool windows' colour buttons, as the scene and Qt hold them.
QColor toQColor(scene::Colour c);
scene::Colour toColour(const QColor& c);

// The system's colour dialog; an invalid colour when the user cancels.
QColor askColour(const QColor& initial, QWidget* parent, const QString& title);

// Shows the colour on the button: a swatch and its #rrggbb name. A colour drawn even while its
// button is greyed keeps its swatch as it is, where the style would grey it with the button.
void showColour(QPushButton* button, const QColor& colour, bool drawnWhenGreyed = false);

// The colour the renderer gives walls without a colour of their own, worked out as it works it
// out from the spine picture (premultiplied RGBA8888): its last mip level, made straight and
// opaque; grey for a picture with nothing opaque in it, or none.
QColor spineAverage(const QImage& picture);
