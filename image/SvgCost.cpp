/*
 * Estimates what drawing an SVG costs by letting Qt SVG draw it through a paint engine that adds
 * up numbers and sets no pixel. svgCost opens a QPainter on a MeteringDevice, which hands out its
 * MeteringEngine, so the renderer's drawing calls arrive there. The engine keeps the current
 * transform, pen and brush, and its draw overrides reduce their arguments to addShape, addRect or
 * addPoints, which work in the picture's own pixels. The two running totals are not reset, so a
 * device serves one measurement.
 */
#include "SvgCost.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace image {
namespace {

// A paint engine that only measures. It claims every feature, so that QPainter hands it each
// call as made instead of emulating one feature by others.
class MeteringEngine : public QPaintEngine {
public:
    explicit MeteringEngine(QSize size)
        : QPaintEngine(AllFeatures), bounds_(QPointF(0, 0), QSizeF(size)) {}

    double area() const { return area_; }
    double crossings() const { return crossings_; }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    // Copies just the parts QPainter flags as changed; the others keep their earlier values. The
    // measuring helpers read these copies, so a change not taken over here would have later shapes
    // measured with a stale transform, pen or brush.
    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyTransform) transform_ = state.transform();
        if (dirty & DirtyPen) pen_ = state.pen();
        if (dirty & DirtyBrush) brush_ = state.brush();
    }

    void drawPath(const QPainterPath& path) override { addShape(path, true); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        addShape(path, mode != PolylineMode);
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon << QPointF(points[i]);
        drawPolygon(polygon.constData(), count, mode);
    }
    // Each rectangle is measured alone, so overlapping ones add up and each pays kCallCost.
    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            addShape(path, true);
        }
    }
    void drawRects(const QRect* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            const QRectF r(rects[i]);
            drawRects(&r, 1);
        }
    }
    void drawEllipse(const QRectF& rect) override {
        QPainterPath path;
        path.addEllipse(rect);
        addShape(path, true);
    }
    void drawEllipse(const QRect& rect) override { drawEllipse(QRectF(rect)); }
    // Lines have no inside, so the brush is ignored. One path holds the whole batch, which pays
    // kCallCost once.
    void drawLines(const QLineF* lines, int count) override {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(lines[i].p1());
            path.lineTo(lines[i].p2());
        }
        addShape(path, false);
    }
    void drawLines(const QLine* lines, int count) override {
        for (int i = 0; i < count; ++i) {
            const QLineF l(lines[i]);
            drawLines(&l, 1);
        }
    }
    void drawPoints(const QPointF*, int count) override { addPoints(count); }
    void drawPoints(const QPoint*, int count) override { addPoints(count); }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { addRect(r); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&,
                   Qt::ImageConversionFlags) override {
        addRect(r);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { addRect(r); }
    // The point lies on the baseline: at y 100 with ascent 12 and descent 4, the box runs from 88
    // to 104.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        addRect(QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
    }

private:
    // What one call costs beyond its area: a few hundred thousand tiny shapes are not free.
    static constexpr double kCallCost = 16;

    // What lies outside the picture costs nothing. A box whose size is infinite or NaN cannot be
    // clipped sensibly, so it counts as the whole picture, the most any box can give.
    double onPicture(const QRectF& deviceRect) const {
        if (!std::isfinite(deviceRect.width()) || !std::isfinite(deviceRect.height()))
            return bounds_.width() * bounds_.height();
        const QRectF r = deviceRect.intersected(bounds_);
        return r.isEmpty() ? 0 : r.width() * r.height();
    }
    // The square root of the determinant averages uneven scaling: a transform of 2 by 8 has
    // determinant 16, so a pen of 3 becomes 12 pixels wide. Cosmetic pens ignore the transform.
    // Thinner pens count as 1 pixel.
    double penWidth() const {
        const double scale = std::sqrt(std::abs(transform_.determinant()));
        const double w = pen_.isCosmetic() ? pen_.widthF() : pen_.widthF() * scale;
        return std::isfinite(w) ? std::max(1.0, w) : bounds_.width() + bounds_.height();
    }
    void addPoints(int count) {
        const double w = penWidth();
        // A point counts as a square of the pen's width: 17 for a pen 1 pixel wide.
        area_ += count * (w * w + kCallCost);
    }
    void addRect(const QRectF& r) { area_ += onPicture(transform_.mapRect(r)) + kCallCost; }
    // With no transform, a filled 100 x 50 rectangle wholly on the picture, with a pen of 2, adds
    // 16 + 5000 + 300 * 2 = 5616 to the area. Its four edges give 104 rows, taken three times for
    // fill and stroke: 312 crossings.
    void addShape(const QPainterPath& path, bool fillable) {
        const QPainterPath onDevice = transform_.map(path);
        const QRectF box = onDevice.controlPointRect();
        double area = kCallCost;
        const bool filled = fillable && brush_.style() != Qt::NoBrush;
        if (filled) area += onPicture(box);
        // A fill is scanned along its edges once, a stroke along both sides of its outline.
        const int sides = (filled ? 1 : 0) + (pen_.style() != Qt::NoPen ? 2 : 0);
        if (sides > 0) crossings_ += sides * rowsCrossed(onDevice);
        if (pen_.style() != Qt::NoPen) {
            const double w = penWidth();
            const double along = onDevice.length() * w;
            // The box grows by half the pen on each side; without that, a level line would have a
            // box of no height and cost nothing. The smaller of both estimates counts, so a long
            // outline packed into a small box is not overrated.
            const double around = onPicture(box.adjusted(-w / 2, -w / 2, w / 2, w / 2));
            area += std::isfinite(along) ? std::min(along, around) : around;
        }
        area_ += area;
    }

    // Each segment's rise on the picture, a curve's through its control points, and one for the
    // edge itself.
    double rowsCrossed(const QPainterPath& path) const {
        double rows = 0;
        for (int i = 1; i < path.elementCount(); ++i) {
            // Clamping drops the part above or below the picture: on one 100 rows high, an edge
            // from -500 to 40 counts 40 + 1.
            const double from =
                std::clamp(path.elementAt(i - 1).y, bounds_.top(), bounds_.bottom());
            const double to = std::clamp(path.elementAt(i).y, bounds_.top(), bounds_.bottom());
            const double rise = std::abs(to - from);
            // A NaN coordinate passes through the clamp, so the rise is checked here and counts as
            // the full height.
            rows += (std::isfinite(rise) ? rise : bounds_.height()) + 1;
        }
        return rows;
    }

    const QRectF bounds_;
    QTransform transform_;
    QPen pen_;
    QBrush brush_;
    double area_ = 0, crossings_ = 0;
};

// Reports the metrics of a picture of that size, so that the document is laid out as it will
// be when drawn into one.
class MeteringDevice : public QPaintDevice {
public:
    explicit MeteringDevice(QSize size) : size_(size), engine_(size) {}
    ~MeteringDevice() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }
    double area() const { return engine_.area(); }
    double crossings() const { return engine_.crossings(); }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            // Pixels to millimetres at 25.4 to the inch: 960 pixels at 96 dpi give 254.
            return qRound(size_.width() * 25.4 / probe_.logicalDpiX());
        case PdmHeightMM:
            return qRound(size_.height() * 25.4 / probe_.logicalDpiY());
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
            return probe_.logicalDpiX();
        case PdmDpiY:
            return probe_.logicalDpiY();
        case PdmPhysicalDpiX:
            return probe_.physicalDpiX();
        case PdmPhysicalDpiY:
            return probe_.physicalDpiY();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    const QSize size_;
    // Supplies the resolution a QImage reports, since the real drawing goes into one.
    const QImage probe_{1, 1, QImage::Format_ARGB32_Premultiplied};
    // Mutable because paintEngine() is const yet must return an engine that QPainter can change.
    mutable MeteringEngine engine_;
};

} // namespace

SvgCost svgCost(QSvgRenderer& renderer, QSize pixels) {
    MeteringDevice device(pixels);
    QPainter painter(&device);
    // The target rectangle matches the one renderSvg draws into, so the measured calls are scaled
    // alike.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    return {device.area(), device.crossings()};
}

} // namespace image
