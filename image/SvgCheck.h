#pragma once

#include <QByteArray>
#include <QString>

namespace image {

// Reads an SVG document through before Qt SVG may: throws BitmapLoadingFailed naming the file
// and the reason when it must not be drawn (Svg.h lists the rules and the limits); plainly
// "Loading bitmap failed (NAME)." when it is no well-formed SVG document.
void checkSvgDocument(const QByteArray& bytes, const QString& name, bool canDrawText);

} // namespace image
