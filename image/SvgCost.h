#pragma once

#include <QSize>

class QSvgRenderer;

namespace image {

// The area, in pixels, that drawing the document into a picture of that size would paint:
// each drawing call's bounds on the picture (a stroke's at most its length times its width)
// added up, without painting anything. Cheap next to drawing: a bound before the real pass.
// And the rows of pixels its outlines cross, which the rasteriser walks edge by edge: a few
// thousand curves that each span the picture cost seconds whatever the area they paint.
struct SvgCost {
    double area = 0, crossings = 0;
};
SvgCost svgCost(QSvgRenderer& renderer, QSize pixels);

} // namespace image
