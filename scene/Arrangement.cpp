#include "Arrangement.h"

#include "PortableMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace scene {
namespace {

constexpr std::array<std::pair<Layout, const char*>, 5> kLayouts{{
    {Layout::Row, "row"},
    {Layout::Fan, "fan"},
    {Layout::Stack, "stack"},
    {Layout::Slipcase, "slipcase"},
    {Layout::Leaning, "leaning"},
}};

// Neighbours that touch would show their faces fighting for the same pixels.
constexpr float kClear = 0.5f;

// A stack's products are each twisted by the largest twist times these, in turn: no two
// neighbours alike, the same every time.
constexpr std::array<float, 7> kTwists{0.0f, 1.0f, -0.55f, 0.8f, -1.0f, 0.35f, -0.75f};

Quat about(Vec3 axis, float degrees) {
    return Quat::fromAxisAngle(axis, degrees);
}

// b after a, both about the set's own axes: the matrix of the result is a's then b's.
Quat then(const Quat& a, const Quat& b) {
    return b * a;
}

std::array<Vec3, 8> corners(const Size3& s, const Vec3& centre, const Quat& q) {
    const Mat4 m = Mat4::rotation(q) * Mat4::translation(centre);
    const float x = static_cast<float>(s.width) / 2, y = static_cast<float>(s.height) / 2,
                z = static_cast<float>(s.depth) / 2;
    std::array<Vec3, 8> out;
    for (int i = 0; i < 8; ++i)
        out[static_cast<size_t>(i)] =
            transformPoint({i & 1 ? x : -x, i & 2 ? y : -y, i & 4 ? z : -z}, m);
    return out;
}

struct Bounds {
    Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
    Vec3 hi{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
            std::numeric_limits<float>::lowest()};
    void add(const Vec3& p) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
};

Bounds boundsOf(const Size3& s, const Quat& q) {
    Bounds b;
    for (const Vec3& p : corners(s, {}, q))
        b.add(p);
    return b;
}

// The turn that shows a product's spine to the viewer: its spine wall faces -x (left) or +x.
Quat facingTurn(const ToArrange& p, Facing facing) {
    if (facing == Facing::Front) return Quat::identity();
    // A positive turn about +Y carries +X towards the viewer (-Z).
    return about({0, 1, 0}, p.spineRight ? 90.0f : -90.0f);
}

float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Whether two placed boxes pass through each other by more than tolerance: the separating axis
// test over their faces' normals and the crosses of their edges.
bool intersect(const Placed& a, const Placed& b, float tolerance) {
    const Mat4 ra = Mat4::rotation(a.orientation), rb = Mat4::rotation(b.orientation);
    const Vec3 ea{static_cast<float>(a.size.width) / 2, static_cast<float>(a.size.height) / 2,
                  static_cast<float>(a.size.depth) / 2};
    const Vec3 eb{static_cast<float>(b.size.width) / 2, static_cast<float>(b.size.height) / 2,
                  static_cast<float>(b.size.depth) / 2};
    const Vec3 d{b.centre.x - a.centre.x, b.centre.y - a.centre.y, b.centre.z - a.centre.z};
    std::vector<Vec3> axes;
    for (int i = 0; i < 3; ++i)
        axes.push_back(ra.row(i)), axes.push_back(rb.row(i));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            axes.push_back(cross(ra.row(i), rb.row(j)));
    for (const Vec3& axis : axes) {
        const float length = std::sqrt(dot(axis, axis));
        if (length < 1e-6f) continue;
        const Vec3 n{axis.x / length, axis.y / length, axis.z / length};
        float reach = 0;
        for (int i = 0; i < 3; ++i) {
            reach += ea[i] * std::abs(dot(ra.row(i), n)) + eb[i] * std::abs(dot(rb.row(i), n));
        }
        if (std::abs(dot(d, n)) >= reach - tolerance) return false;
    }
    return true;
}

std::string number(std::size_t i) {
    return std::to_string(i + 1);
}

} // namespace

std::optional<Layout> parseLayout(std::string_view text) {
    for (const auto& [layout, name] : kLayouts)
        if (text == name) return layout;
    return std::nullopt;
}

const char* layoutText(Layout layout) {
    for (const auto& [l, name] : kLayouts)
        if (l == layout) return name;
    return "row";
}

std::optional<Facing> parseFacing(std::string_view text) {
    if (text == "front") return Facing::Front;
    if (text == "spine") return Facing::Spine;
    return std::nullopt;
}

const char* facingText(Facing facing) {
    return facing == Facing::Spine ? "spine" : "front";
}

ArrangedSet arrange(const std::vector<ToArrange>& given, const Arrangement& how) {
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Size3& s = given[i].size;
        for (const double v : {s.width, s.height, s.depth}) {
            if (!(v > 0) || !std::isfinite(v) || v > 1e6)
                throw ArrangementError("product " + number(i) +
                                       ": its width, height and depth must be positive numbers "
                                       "of millimetres, up to a kilometre");
        }
    }
    // The order they stand in, and each one's index among those arranged.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < given.size(); ++i)
        if (!given[i].place) order.push_back(i);
    if (how.reversed) std::reverse(order.begin(), order.end());

    ArrangedSet set;
    set.products.resize(given.size());
    for (std::size_t i = 0; i < given.size(); ++i)
        set.products[i].size = given[i].size;

    const float gap = static_cast<float>(how.gap.value_or(how.layout == Layout::Slipcase ? 0.0
                                                          : how.layout == Layout::Stack  ? 0.0
                                                                                         : 12.0));
    const float offset = static_cast<float>(how.offset);
    // Each product's lowest point stands on y = 0 (y runs down): its centre is raised by the
    // lowest point of its turned corners.
    const auto standOn = [](Placed& p, float floor) {
        const Bounds b = boundsOf(p.size, p.orientation);
        p.centre.y = floor - b.hi.y;
    };

    switch (how.layout) {
    case Layout::Row:
    case Layout::Fan:
    case Layout::Slipcase: {
        const float step =
            static_cast<float>(how.angle.value_or(how.layout == Layout::Fan ? 12.0 : 0.0));
        const bool slipcase = how.layout == Layout::Slipcase;
        const Facing facing = slipcase ? Facing::Spine : how.facing;
        const float middle = static_cast<float>(order.size() > 0 ? order.size() - 1 : 0) / 2;
        float x = 0;
        bool first = true;
        Bounds inside;
        for (std::size_t k = 0; k < order.size(); ++k) {
            Placed& p = set.products[order[k]];
            const float turn = slipcase                    ? 0.0f
                               : how.layout == Layout::Fan ? step * (static_cast<float>(k) - middle)
                                                           : step;
            p.orientation = then(facingTurn(given[order[k]], facing), about({0, 1, 0}, turn));
            const Bounds b = boundsOf(p.size, p.orientation);
            // Their turned footprints' spans across do not overlap: they never touch.
            x += first ? -b.lo.x : gap + kClear - b.lo.x;
            first = false;
            p.centre.x = x;
            p.centre.z = slipcase ? -b.lo.z : offset * static_cast<float>(k);
            standOn(p, slipcase ? -static_cast<float>(kCaseBoard) : 0.0f);
            x += b.hi.x;
            for (const Vec3& c : corners(p.size, p.centre, p.orientation))
                inside.add(c);
        }
        if (slipcase && !order.empty()) {
            // An open case of their size: its floor, roof, back and two sides, open towards the
            // viewer, the books' spines at its front edge.
            const float t = static_cast<float>(kCaseBoard), room = kClear;
            const float w = inside.hi.x - inside.lo.x + 2 * room,
                        d = inside.hi.z - inside.lo.z + room;
            const float cx = (inside.lo.x + inside.hi.x) / 2, front = inside.lo.z;
            const float top = inside.lo.y - room, bottom = -t;
            const float middleZ = front + d / 2;
            const auto panel = [&](Size3 size, Vec3 centre) {
                set.panels.push_back({size, centre, Quat::identity()});
            };
            panel({w + 2 * t, t, d + t}, {cx, -t / 2, middleZ + t / 2});
            panel({w + 2 * t, t, d + t}, {cx, top - t / 2, middleZ + t / 2});
            panel({w, bottom - top, t}, {cx, (top + bottom) / 2, front + d + t / 2});
            panel({t, bottom - top, d + t},
                  {cx - w / 2 - t / 2, (top + bottom) / 2, middleZ + t / 2});
            panel({t, bottom - top, d + t},
                  {cx + w / 2 + t / 2, (top + bottom) / 2, middleZ + t / 2});
        }
        break;
    }
    case Layout::Stack: {
        const float twist = static_cast<float>(how.angle.value_or(4.0));
        float floor = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            Placed& p = set.products[order[k]];
            // Front up: a turn of -90 degrees about X brings the front face's normal (-Z) to
            // point up (-Y).
            const float share = kTwists[k % kTwists.size()];
            p.orientation = then(about({1, 0, 0}, -90.0f), about({0, 1, 0}, twist * share));
            p.centre.x = offset * share;
            standOn(p, floor);
            floor -= static_cast<float>(p.size.depth) + gap;
            if (k == 0) continue;
            // A product whose middle lies past the edge of the one below it would fall off:
            // refused, rather than drawn hanging in the air.
            const Placed& below = set.products[order[k - 1]];
            const Mat4 r = Mat4::rotation(below.orientation);
            const Vec3 d{p.centre.x - below.centre.x, 0, p.centre.z - below.centre.z};
            if (std::abs(dot(d, r.row(0))) > static_cast<float>(below.size.width) / 2 ||
                std::abs(dot(d, r.row(1))) > static_cast<float>(below.size.height) / 2) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "a stack's offset of %g mm puts the middle of product %zu past the "
                              "edge of product %zu below it, off which it would fall; give a "
                              "smaller offset",
                              double(how.offset), order[k] + 1, order[k - 1] + 1);
                throw ArrangementError(text);
            }
        }
        break;
    }
    case Layout::Leaning: {
        const float lean = static_cast<float>(how.angle.value_or(12.0));
        // Past 45 degrees a product lies on the one before rather than leaning on it, and a
        // lean the other way would stand each in the one before.
        if (!(lean >= 0 && lean <= kMostLean)) {
            char text[96];
            std::snprintf(text, sizeof text, "a leaning set leans 0 to %g degrees, not %g",
                          double(kMostLean), double(lean));
            throw ArrangementError(text);
        }
        const float s = portable::sin(degToRad(lean)), c = portable::cos(degToRad(lean));
        // In the front's plane with height up (u): each product's lower left corner on the
        // floor at bx, tilted by its lean about it.
        float bx = 0, lastWidth = 0, lastHeight = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            Placed& p = set.products[order[k]];
            const Quat face = facingTurn(given[order[k]], how.facing);
            const Bounds b = boundsOf(p.size, face);
            const float w = b.hi.x - b.lo.x, h = b.hi.y - b.lo.y;
            const float tilt = k == 0 ? 0.0f : lean;
            if (k == 1) {
                // On the first one's upper right corner, or with its own top against the
                // first one's side when it is the shorter.
                bx += lastWidth + kClear + std::min(lastHeight / c, h) * s;
            } else if (k > 1) {
                bx += lastWidth / c + kClear;
            }
            const float ts = k == 0 ? 0.0f : s, tc = k == 0 ? 1.0f : c;
            const float cx = bx + w / 2 * tc - h / 2 * ts, cu = w / 2 * ts + h / 2 * tc;
            // Tilted towards -x: a turn about +Z by the negative lean (y runs down).
            p.orientation = then(face, about({0, 0, 1}, -tilt));
            p.centre = {cx, -cu, 0};
            lastWidth = w, lastHeight = h;
        }
        break;
    }
    }

    // Own places are measured from the middle of the arranged products' footprint.
    Bounds arranged;
    for (const std::size_t i : order)
        for (const Vec3& c :
             corners(set.products[i].size, set.products[i].centre, set.products[i].orientation))
            arranged.add(c);
    if (!order.empty()) {
        const float mx = (arranged.lo.x + arranged.hi.x) / 2,
                    mz = (arranged.lo.z + arranged.hi.z) / 2;
        for (const std::size_t i : order)
            set.products[i].centre.x -= mx, set.products[i].centre.z -= mz;
        for (Placed& p : set.panels)
            p.centre.x -= mx, p.centre.z -= mz;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!given[i].place) continue;
        const OwnPlace& own = *given[i].place;
        Placed& p = set.products[i];
        p.orientation = about({0, 1, 0}, static_cast<float>(own.turn));
        p.centre.x = static_cast<float>(own.x);
        p.centre.z = static_cast<float>(own.z);
        standOn(p, -static_cast<float>(own.up));
    }
    // Placed products may not pass through the others; arranged ones never do.
    for (std::size_t i = 0; i < given.size(); ++i) {
        for (std::size_t j = i + 1; j < given.size(); ++j) {
            if (!given[i].place && !given[j].place) continue;
            if (intersect(set.products[i], set.products[j], 0.5f)) {
                throw ArrangementError("products " + number(i) + " and " + number(j) +
                                       " pass through each other; move one with its \"place\"");
            }
        }
    }

    Bounds all;
    for (const std::vector<Placed>* list : {&set.products, &set.panels})
        for (const Placed& p : *list)
            for (const Vec3& c : corners(p.size, p.centre, p.orientation))
                all.add(c);
    const Vec3 mid{(all.lo.x + all.hi.x) / 2, (all.lo.y + all.hi.y) / 2, (all.lo.z + all.hi.z) / 2};
    for (std::vector<Placed>* list : {&set.products, &set.panels})
        for (Placed& p : *list)
            p.centre = {p.centre.x - mid.x, p.centre.y - mid.y, p.centre.z - mid.z};
    set.extent = {all.hi.x - all.lo.x, all.hi.y - all.lo.y, all.hi.z - all.lo.z};
    return set;
}

} // namespace scene
