#pragma once

#include "Studio.h"

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;

// The colours of the tool windows' colour buttons, as the scene and Qt hold them.
QColor toQColor(scene::Colour c);
scene::Colour toColour(const QColor& c);

// The system's colour dialog; an invalid colour when the user cancels.
QColor askColour(const QColor& initial, QWidget* parent, const QString& title);

// Shows the colour on the button: a swatch and its #rrggbb name.
void showColour(QPushButton* button, const QColor& colour);
