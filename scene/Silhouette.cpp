/*
 * Projects the product's solids to view pixels, takes their convex hulls, and measures how much of
 * each pixel along the edges the outline covers. hullsInView does the projecting for both outline
 * functions, with one hull around everything or one per solid. edgeCoverage first collects the
 * pixels that the polygon edges pass through, then clips the polygons to each of those pixels and
 * takes the area left. Where several polygons share a pixel, their pieces are combined by
 * unionArea, which counts overlaps once. Work is done in double and narrowed to float in the
 * results.
 */
#include "Silhouette.h"

#include "BoxMesh.h"
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace scene {
namespace {

struct P {
    double x, y;
};

double cross(P o, P a, P b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain; collinear points dropped.
std::vector<P> convexHull(std::vector<P> p) {
    // The chain needs the points from left to right, ties by y. Repeats go first, so that the
    // count below is of distinct points.
    std::sort(p.begin(), p.end(), [](P a, P b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end(), [](P a, P b) { return a.x == b.x && a.y == b.y; }),
            p.end());
    if (p.size() < 3) return {};
    std::vector<P> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // A cross product of zero or less means the middle point is in line or on the wrong side
        // of the turn, so it is taken back before the next one goes in.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The way back, from the last point but one to the first, for the other half of the hull. t
    // keeps the popping from eating into the half already finished.
    for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The way back ends on the starting point, so the last entry repeats the first. Points all in
    // one line leave two entries here and give no hull.
    h.resize(k - 1);
    return h.size() < 3 ? std::vector<P>{} : h;
}

// The polygon's part on one side of an axis-aligned line (Sutherland-Hodgman).
std::vector<P> clip(const std::vector<P>& poly, bool alongY, double at, bool keepBelow) {
    std::vector<P> out;
    if (poly.empty()) return out;
    out.reserve(poly.size() + 2);
    const auto value = [alongY](P p) { return alongY ? p.y : p.x; };
    const auto inside = [&](P p) { return keepBelow ? value(p) <= at : value(p) >= at; };
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const P a = poly[i], b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
            // One end is inside and the other is not, so their values differ and the division
            // cannot be by zero. From x = 1 to x = 5 with the line at 2, t is 0.25.
            const double t = (at - value(a)) / (value(b) - value(a));
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
        }
    }
    return out;
}

double area(const std::vector<P>& poly) {
    double s = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        // The shoelace sum, with the sign dropped at the end so that either winding gives the same
        // area.
        const P a = poly[i], b = poly[(i + 1) % poly.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return std::abs(s) / 2;
}

} // namespace

namespace {

// Each solid's hull in the view, or none when part of the product lies behind the camera.
std::vector<std::vector<P>> hullsInView(const Scene& scene, float w, float h, bool whole) {
    const Mat4 toClip = scene.boxToClip(w, h);
    const BoxMesh mesh = meshOf(scene);
    std::vector<std::vector<P>> hulls;
    std::vector<P> projected;
    for (const std::vector<Vec3>& solid : mesh.solids) {
        for (const Vec3& v : solid) {
            const Vec4 c = Vec4{v.x, v.y, v.z, 1} * toClip;
            // Written as a negation so that a NaN is refused too. One such point gives up the
            // whole view, as dividing by a w of zero or less would put it in a false place.
            if (!(c.w > 1e-6f)) return {};
            // As the rasteriser places it: through normalised device coordinates to pixels.
            const double nx = double(c.x / c.w), ny = double(c.y / c.w);
            projected.push_back({(nx + 1) * w / 2, (1 - ny) * h / 2});
        }
        // For one hull around everything, the points of the solids pile up in projected until the
        // loop is done; otherwise each solid's are hulled and cleared.
        if (whole) continue;
        std::vector<P> hull = convexHull(std::move(projected));
        projected.clear();
        if (!hull.empty()) hulls.push_back(std::move(hull));
    }
    if (whole) hulls.push_back(convexHull(std::move(projected)));
    return hulls;
}

std::vector<Vec2> toVec2(const std::vector<P>& poly) {
    std::vector<Vec2> out;
    for (P p : poly)
        out.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    return out;
}

// The part of convex polygon a inside convex polygon b (both wound alike).
std::vector<P> intersect(std::vector<P> a, const std::vector<P>& b) {
    // Twice b's signed area. Its sign, multiplied into each cross product below, makes positive
    // mean inside whichever way b is wound.
    double wind = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const P p = b[i], q = b[(i + 1) % b.size()];
        wind += p.x * q.y - q.x * p.y;
    }
    // Cuts a by one edge of b after another, keeping what lies on the inner side; fewer than three
    // points left means there is no common area, and the loop stops early.
    for (std::size_t i = 0; i < b.size() && a.size() >= 3; ++i) {
        const P p = b[i], q = b[(i + 1) % b.size()];
        const auto side = [&](P r) { return wind * cross(p, q, r); };
        std::vector<P> out;
        for (std::size_t k = 0; k < a.size(); ++k) {
            const P r = a[k], s = a[(k + 1) % a.size()];
            const double sr = side(r), ss = side(s);
            if (sr >= 0) out.push_back(r);
            if ((sr >= 0) != (ss >= 0)) {
                const double t = sr / (sr - ss);
                out.push_back({r.x + t * (s.x - r.x), r.y + t * (s.y - r.y)});
            }
        }
        a = std::move(out);
    }
    return a.size() >= 3 ? a : std::vector<P>{};
}

// The area of the union of convex polygons, by inclusion and exclusion.
double unionArea(const std::vector<std::vector<P>>& pieces) {
    double total = 0;
    const std::size_t n = pieces.size();
    // Each mask is one choice of pieces, whose common part is added for an odd number and taken
    // off for an even one. Areas of 0.5 and 0.4 that share 0.1 give 0.5 + 0.4 - 0.1 = 0.8. The
    // work doubles with each further piece, and n must stay below the bit width of size_t.
    for (std::size_t mask = 1; mask < (std::size_t{1} << n); ++mask) {
        std::vector<P> common;
        bool first = true;
        int count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!(mask & (std::size_t{1} << i))) continue;
            ++count;
            common = first ? pieces[i] : intersect(std::move(common), pieces[i]);
            first = false;
            if (common.empty()) break;
        }
        if (!common.empty()) total += (count % 2 ? 1 : -1) * area(common);
    }
    return total;
}

} // namespace

std::vector<Vec2> outlineInView(const Scene& scene, float w, float h) {
    const std::vector<std::vector<P>> hulls = hullsInView(scene, w, h, true);
    return hulls.empty() ? std::vector<Vec2>{} : toVec2(hulls.front());
}

std::vector<std::vector<Vec2>> outlinesInView(const Scene& scene, float w, float h) {
    std::vector<std::vector<Vec2>> out;
    for (const std::vector<P>& hull : hullsInView(scene, w, h, false))
        out.push_back(toVec2(hull));
    return out;
}

std::vector<EdgePixel> edgeCoverage(const std::vector<Vec2>& outline, int width, int height) {
    return edgeCoverage(std::vector<std::vector<Vec2>>{outline}, width, height);
}

std::vector<EdgePixel> edgeCoverage(const std::vector<std::vector<Vec2>>& outlines, int width,
                                    int height) {
    if (width < 1 || height < 1) return {};
    std::vector<std::vector<P>> polygons;
    for (const std::vector<Vec2>& outline : outlines) {
        if (outline.size() < 3) continue;
        std::vector<P> polygon;
        for (Vec2 v : outline)
            polygon.push_back({v.x, v.y});
        polygons.push_back(std::move(polygon));
    }
    if (polygons.empty()) return {};
    // The pixels each edge passes through: in each row it crosses, the span between its ends
    // within that row.
    std::vector<std::pair<int, int>> touched; // (y, x)
    for (const std::vector<P>& polygon : polygons) {
        const std::size_t n = polygon.size();
        for (std::size_t i = 0; i < n; ++i) {
            const P a = polygon[i], b = polygon[(i + 1) % n];
            const double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
            const int firstRow = std::max(0, static_cast<int>(std::floor(top)));
            const int lastRow = std::min(height - 1, static_cast<int>(std::floor(bottom)));
            for (int y = firstRow; y <= lastRow; ++y) {
                double x0 = a.x, x1 = b.x;
                if (bottom > top) {
                    // Cuts the edge to this row. From (0.5, 0.5) to (2.5, 2.5), row 1 runs from x
                    // = 1 to x = 2 and touches pixels 1 and 2. A level edge skips this, which
                    // would divide by zero, and keeps its full span.
                    const double y0 = std::max<double>(y, top),
                                 y1 = std::min<double>(y + 1, bottom);
                    x0 = a.x + (y0 - a.y) / (b.y - a.y) * (b.x - a.x);
                    x1 = a.x + (y1 - a.y) / (b.y - a.y) * (b.x - a.x);
                }
                const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1))));
                const int right =
                    std::min(width - 1, static_cast<int>(std::floor(std::max(x0, x1))));
                for (int x = left; x <= right; ++x)
                    touched.emplace_back(y, x);
            }
        }
    }
    // Neighbouring edges share pixels, so repeats are removed. The order by row also lets the loop
    // below cut its strips once per row.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

    std::vector<EdgePixel> pixels;
    pixels.reserve(touched.size());
    // Rows start at 0, so -1 makes the first pixel cut its strips.
    int stripRow = -1;
    std::vector<std::vector<P>> strips(polygons.size()), pieces;
    for (const auto& [y, x] : touched) {
        if (y != stripRow) {
            for (std::size_t i = 0; i < polygons.size(); ++i)
                strips[i] = clip(clip(polygons[i], true, y, false), true, y + 1.0, true);
            stripRow = y;
        }
        double c = 0;
        if (polygons.size() == 1) {
            // A single outline keeps its touched pixels even at a coverage of 0 or 1; wholly
            // covered ones are left out for several outlines alone.
            c = area(clip(clip(strips[0], false, x, false), false, x + 1.0, true));
        } else {
            pieces.clear();
            bool whole = false;
            for (const std::vector<P>& strip : strips) {
                std::vector<P> piece = clip(clip(strip, false, x, false), false, x + 1.0, true);
                if (piece.size() < 3) continue;
                // Edges of one part inside another cover the pixel whole: nothing to correct.
                if (area(piece) >= 1 - 1e-9) {
                    whole = true;
                    break;
                }
                pieces.push_back(std::move(piece));
            }
            if (whole) continue;
            c = pieces.size() == 1 ? area(pieces.front()) : unionArea(pieces);
            // Pieces that each cover a part can fill the pixel together, as at a seam between two
            // solids; the small tolerance absorbs rounding in the areas.
            if (c >= 1 - 1e-9) continue;
        }
        pixels.push_back({x, y, static_cast<float>(std::clamp(c, 0.0, 1.0))});
    }
    return pixels;
}

} // namespace scene
