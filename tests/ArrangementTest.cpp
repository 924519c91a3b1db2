// How a set's products stand together: on one floor, apart, in the order asked, the same every
// time; placed ones refused where they pass through each other.
#include "Arrangement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace scene;

namespace {

std::array<Vec3, 8> cornersOf(const Placed& p) {
    const Mat4 m = Mat4::rotation(p.orientation) * Mat4::translation(p.centre);
    const float x = static_cast<float>(p.size.width) / 2, y = static_cast<float>(p.size.height) / 2,
                z = static_cast<float>(p.size.depth) / 2;
    std::array<Vec3, 8> out;
    for (int i = 0; i < 8; ++i)
        out[static_cast<size_t>(i)] =
            transformPoint({i & 1 ? x : -x, i & 2 ? y : -y, i & 4 ? z : -z}, m);
    return out;
}

float lowest(const Placed& p) { // y runs down: the largest y
    float y = std::numeric_limits<float>::lowest();
    for (const Vec3& c : cornersOf(p))
        y = std::max(y, c.y);
    return y;
}

std::pair<float, float> span(const Placed& p, int axis) {
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (const Vec3& c : cornersOf(p))
        lo = std::min(lo, c[axis]), hi = std::max(hi, c[axis]);
    return {lo, hi};
}

ToArrange sized(double w, double h, double d) {
    ToArrange p;
    p.size = {w, h, d};
    return p;
}

const std::vector<ToArrange> kTrilogy = {
    sized(152.4, 228.6, 22.9), // 6 x 9 x 0.9 in
    sized(127, 203.2, 17.8),   // 5 x 8 x 0.7 in
    sized(135, 190, 14),       // a DVD case
};

} // namespace

TEST(Arrangement, EveryLayoutStandsOnOneFloorCentredAndRepeatable) {
    for (const Layout layout :
         {Layout::Row, Layout::Fan, Layout::Stack, Layout::Slipcase, Layout::Leaning}) {
        SCOPED_TRACE(layoutText(layout));
        Arrangement how;
        how.layout = layout;
        const ArrangedSet set = arrange(kTrilogy, how);
        ASSERT_EQ(set.products.size(), 3u);
        float floor = std::numeric_limits<float>::lowest();
        for (const auto* list : {&set.products, &set.panels})
            for (const Placed& p : *list)
                floor = std::max(floor, lowest(p));
        // The set's own floor is half its height below its centre.
        EXPECT_NEAR(floor, set.extent.height / 2, 1e-3);
        // What stands on the floor (not on another product, nor in a case) touches it.
        if (layout == Layout::Row || layout == Layout::Fan || layout == Layout::Leaning) {
            for (const Placed& p : set.products)
                EXPECT_NEAR(lowest(p), floor, 1e-3);
        }
        if (layout == Layout::Slipcase) {
            EXPECT_EQ(set.panels.size(), 5u);
        }
        // To the bit, every time.
        const ArrangedSet again = arrange(kTrilogy, how);
        for (std::size_t i = 0; i < set.products.size(); ++i) {
            EXPECT_EQ(again.products[i].centre, set.products[i].centre);
            EXPECT_EQ(again.products[i].orientation, set.products[i].orientation);
        }
    }
}

TEST(Arrangement, RowsAndFansStandApartInTheirOrder) {
    for (const Layout layout : {Layout::Row, Layout::Fan, Layout::Slipcase, Layout::Leaning}) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(layoutText(layout)) + (reversed ? " reversed" : ""));
            Arrangement how;
            how.layout = layout;
            how.reversed = reversed;
            const ArrangedSet set = arrange(kTrilogy, how);
            std::array<std::size_t, 3> order{0, 1, 2};
            if (reversed) std::reverse(order.begin(), order.end());
            for (std::size_t k = 1; k < 3; ++k) {
                const Placed &a = set.products[order[k - 1]], &b = set.products[order[k]];
                EXPECT_LT(a.centre.x, b.centre.x);
                // Leaning products touch the one before them; the others keep clear of it.
                if (layout == Layout::Leaning) continue;
                EXPECT_LE(span(a, 0).second, span(b, 0).first);
            }
        }
    }
}

TEST(Arrangement, ALeaningProductRestsOnTheOneBefore) {
    Arrangement how;
    how.layout = Layout::Leaning;
    how.angle = 15;
    // The second is taller than the first: it rests on the first one's upper right corner.
    const ArrangedSet set = arrange({sized(150, 200, 20), sized(150, 240, 20)}, how);
    const Placed &first = set.products[0], &second = set.products[1];
    const Vec3 corner{span(first, 0).second, span(first, 1).first, 0};
    // The second's left face passes through that corner, within the half millimetre kept clear.
    const Mat4 m = Mat4::rotation(second.orientation) * Mat4::translation(second.centre);
    const Vec3 bottomLeft = transformPoint({-75, 120, 0}, m),
               topLeft = transformPoint({-75, -120, 0}, m);
    const float t = (corner.y - bottomLeft.y) / (topLeft.y - bottomLeft.y);
    const float x = bottomLeft.x + t * (topLeft.x - bottomLeft.x);
    EXPECT_GT(t, 0);
    EXPECT_LT(t, 1);
    EXPECT_NEAR(x, corner.x, 1.0f);
    // It leans towards the first: its top lies further left than its foot.
    EXPECT_LT(topLeft.x, bottomLeft.x);
}

TEST(Arrangement, AStackLiesFrontUpEachOnTheOneBelow) {
    Arrangement how;
    how.layout = Layout::Stack;
    const ArrangedSet set = arrange(kTrilogy, how);
    for (std::size_t k = 0; k < 3; ++k) {
        const Placed& p = set.products[k];
        // Front up: its front face's normal (-z) points up (-y).
        const Vec4 normal = Vec4{0, 0, -1, 0} * Mat4::rotation(p.orientation);
        EXPECT_LT(normal.y, -0.99f);
        // Its thickness is its height in the stack.
        const auto [top, bottom] = span(p, 1);
        EXPECT_NEAR(bottom - top, p.size.depth, 1e-2);
        if (k > 0) {
            EXPECT_NEAR(bottom, span(set.products[k - 1], 1).first, 1e-2);
        }
    }
}

TEST(Arrangement, PlacedProductsMustNotPassThroughEachOther) {
    std::vector<ToArrange> products = kTrilogy;
    products[0].place = OwnPlace{0, 0, 0, 0};
    products[1].place = OwnPlace{100, 0, 0, 0}; // 152.4 wide at 0: they overlap by 26 mm
    products[2].place = OwnPlace{-300, 0, 0, 0};
    try {
        arrange(products, {});
        FAIL() << "overlap taken";
    } catch (const ArrangementError& e) {
        EXPECT_STREQ(e.what(),
                     "products 1 and 2 pass through each other; move one with its \"place\"");
    }
    products[1].place = OwnPlace{200, 0, 0, 0};
    EXPECT_NO_THROW(arrange(products, {}));
    // Own places are measured from the arranged products' middle: one there meets them.
    products[2].place.reset();
    products[0].place = OwnPlace{-300, 0, 0, 0};
    products[1].place = OwnPlace{0, 0, 30, 45};
    try {
        arrange(products, {});
        FAIL() << "overlap with an arranged product taken";
    } catch (const ArrangementError& e) {
        EXPECT_STREQ(e.what(),
                     "products 2 and 3 pass through each other; move one with its \"place\"");
    }
    products[1].place = OwnPlace{200, 0, 0, 0};
    // One lifted above the other is clear of it.
    products[1].place = OwnPlace{100, 240, 0, 30};
    const ArrangedSet set = arrange(products, {});
    EXPECT_NEAR(lowest(set.products[1]) - lowest(set.products[0]), -240, 1e-2);
}

TEST(Arrangement, RefusesSizesThatAreNoSizes) {
    for (const double bad : {0.0, -5.0, std::nan(""), 1e9}) {
        std::vector<ToArrange> products = kTrilogy;
        products[2].size.depth = bad;
        EXPECT_THROW(arrange(products, {}), ArrangementError) << bad;
    }
}
