// A scene file read and written: sizes in their units, and what the window saves reads back as
// the same products, their pictures relative to the file.
#include "SceneFile.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace engine;

namespace {

// Hands each picture name back unchanged and ignores the second argument, so the first Shot keeps
// the paths exactly as the scene text spells them and they can be compared after the round trip.
std::string asIs(const std::string& name, const std::string&) {
    return name;
}

} // namespace

// The accepted texts cover inches, millimetres and centimetres, and an upper-case X between sides.
// Results are in millimetres: 6in is 6 x 25.4 = 152.4, and 13.5cm is 135.
TEST(SceneFile, DimensionsInTheirUnits) {
    const struct {
        const char* text;
        double w, h, d;
    } taken[] = {{"6x9x0.9in", 152.4, 228.6, 22.86},
                 {"135x190x14mm", 135, 190, 14},
                 {"13.5X19x1.4cm", 135, 190, 14}};
    for (const auto& c : taken) {
        const scene::Size3 s = parseDimensions("d", c.text);
        // The conversion is floating-point arithmetic, so the sides are compared within a tiny
        // tolerance instead of exactly.
        EXPECT_NEAR(s.width, c.w, 1e-9) << c.text;
        EXPECT_NEAR(s.height, c.h, 1e-9) << c.text;
        EXPECT_NEAR(s.depth, c.d, 1e-9) << c.text;
    }
    // Some of these are malformed: no unit, two sides, an unknown unit, an empty side. Others
    // parse as numbers but are refused for their value: negative, zero, 1e400 beyond what a double
    // holds, or a side too thin or too long.
    for (const char* bad : {"6x9x0.9", "6x9in", "6x9x0.9ft", "x9x1in", "6x9x-1in", "6x9x0in",
                            "6x9x1e400in", "6x9x0.001mm", "1x1x2000mm", "inf x9x1in"}) {
        EXPECT_THROW(parseDimensions("d", bad), SettingError) << bad;
    }
}

TEST(SceneFile, WhatIsSavedReadsBackAsTheSameProducts) {
    Shot shot;
    // The three products take different routes into a Shot: separate front and spine pictures, one
    // cover PDF with its trim size and page count, and bare proportions with a place of its own.
    readScene(R"({"arrangement": "leaning", "angle": 9, "gap": 4, "order": "reversed",
                 "facing": "spine", "products": [
        {"main": "/books/one/front.png", "side": "/books/one/spine.png", "shape": "book",
         "dimensions": "6x9x0.9in", "wall": "#334455", "radius": 3, "corner": "left"},
        {"cover": "/books/two.pdf", "trim-size": "5x8in", "page-count": 300, "paper": "cream",
         "pdf-page": 2},
        {"main": "/elsewhere/case.jpg", "box": "135:190:14", "spine": "right",
         "finish": "satin", "finish-spine": "metallic",
         "place": {"x": 300, "z": -20, "up": 5, "turn": 30}}]})",
              "scene", shot, asIs);
    // The second argument is the folder the saved names are relative to: /books/one/front.png is
    // written as one/front.png, while a picture outside that folder keeps its absolute path.
    const std::string text = sceneFileText(shot, "/books");
    EXPECT_NE(text.find("\"one/front.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"/elsewhere/case.jpg\""), std::string::npos) << text;
    Shot again;
    // This resolver undoes the shortening by putting /books/ before a relative name, so both Shots
    // end up with absolute paths that can be compared directly.
    readScene(QByteArray::fromStdString(text), "saved", again,
              [](const std::string& name, const std::string&) {
                  return name.front() == '/' ? name : "/books/" + name;
              });
    // Fatal on a mismatch, because the loop below indexes both lists by the count of the first.
    ASSERT_EQ(again.products.size(), shot.products.size());
    EXPECT_EQ(again.arrangement, shot.arrangement);
    EXPECT_EQ(again.caseColour, shot.caseColour);
    for (std::size_t i = 0; i < shot.products.size(); ++i) {
        SCOPED_TRACE(i);
        // A product in the list is itself a Shot, so the per-product settings are compared on the
        // same type as the whole scene.
        const Shot &a = shot.products[i], &b = again.products[i];
        EXPECT_EQ(a.mainPicture, b.mainPicture);
        EXPECT_EQ(a.sidePicture, b.sidePicture);
        EXPECT_EQ(a.coverPicture, b.coverPicture);
        EXPECT_EQ(a.product, b.product);
        EXPECT_EQ(a.proportions, b.proportions);
        EXPECT_EQ(a.dimensions, b.dimensions);
        EXPECT_EQ(a.place, b.place);
        EXPECT_EQ(a.radius, b.radius);
        EXPECT_EQ(a.roundLeft, b.roundLeft);
        EXPECT_EQ(a.pdfPage, b.pdfPage);
        EXPECT_EQ(a.coverLayout.trim, b.coverLayout.trim);
        EXPECT_EQ(a.coverLayout.bleed, b.coverLayout.bleed);
        EXPECT_EQ(a.coverLayout.spine, b.coverLayout.spine);
    }
}
