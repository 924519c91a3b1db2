#pragma once

#include <QSize>

class QSvgRenderer;

namespace image {

// The area, in pixels, that drawing the document into a picture of that size would paint:
// each drawing call's bounds on the picture (a stroke's at most its length times its width)
// added up, without painting anything. Cheap next to drawing: a bound before the real pass.
double svgPaintedArea(QSvgRenderer& renderer, QSize pixels);

} // namespace image
