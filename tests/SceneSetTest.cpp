// Several products in one shot, from a scene file, by what the file shows: each product's own
// picture on it, true sizes side by side, spines out in a slipcase; the same bytes from a
// one-shot run and a manifest line; and the faults of a scene file said by product and key.
#include "CliRun.h"
#include "TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>

namespace {

using Rgb = std::array<int, 3>;

// The default 120 x 180 has the 2:3 proportions of a 6 x 9 inch front. The ASSERT leaves just this
// helper when saving fails; the calling test is marked failed but carries on.
void writePicture(const TempDir& dir, const QString& name, QColor colour, int w = 120,
                  int h = 180) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(dir.path(name)));
}

// The pixels of the file that show a colour (within a few levels), and their bounds.
struct Region {
    // The bounds start inside out, so the first matching pixel sets all four. With no match they
    // stay that way and width() and height() give meaningless negative numbers, so check count
    // before relying on them.
    long long count = 0;
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    double meanX = 0;
    // Both bounds are inclusive: columns 3 to 5 are 5 - 3 + 1 = 3 pixels wide.
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Scans the whole image and keeps pixels within the given number of levels on each channel. For
// kRed and the default 6, (250, 4, 3) counts and (248, 0, 0) does not, being 7 levels off in red.
Region regionOf(const QImage& img, Rgb c, int by = 6) {
    Region r;
    double sumX = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            // Nearly transparent and half-covered pixels are left out, so blended outlines and a
            // soft shadow on the transparent ground do not widen the bounds.
            if (qAlpha(p) < 250 || std::abs(qRed(p) - c[0]) > by ||
                std::abs(qGreen(p) - c[1]) > by || std::abs(qBlue(p) - c[2]) > by)
                continue;
            ++r.count;
            sumX += x;
            r.left = std::min(r.left, x), r.right = std::max(r.right, x);
            r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y);
        }
    }
    // Without a match the division would be 0 / 0, so meanX keeps its 0. That value looks like the
    // far left column, which is why callers also test the count.
    if (r.count) r.meanX = sumX / static_cast<double>(r.count);
    return r;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// GoogleTest builds a new fixture for each test, so each starts with its own folder and these four
// pictures. Within a test, render() reuses s.json and out.png, so anything needed from one run has
// to be read before the next.
class SceneSet : public ::testing::Test {
protected:
    void SetUp() override {
        writePicture(dir, "red.png", Qt::red);
        writePicture(dir, "green.png", Qt::green);
        writePicture(dir, "blue.png", Qt::blue);
        // 20 x 180 is 1:9, the proportions of a spine 1 inch thick and 9 inches high.
        writePicture(dir, "yellow.png", Qt::yellow, 20, 180);
    }
    // Writes the scene beside the pictures, so its bare file names can be found there, and puts
    // the extra options after the fixed ones.
    CliRun render(const QByteArray& scene, QStringList more = {}) {
        dir.write("s.json", scene);
        return renderCli(QStringList{"--scene", dir.path("s.json"), "-o", dir.path("out.png")} +
                         more);
    }
    TempDir dir;
};

} // namespace

// Each product has its own front colour, so the order on the file can be read from where the
// colours lie. The shared yellow spine keeps the sides from being mistaken for a front.
TEST_F(SceneSet, EachProductShowsItsOwnPictureInOrder) {
    for (const char* order : {"as-given", "reversed"}) {
        SCOPED_TRACE(order);
        const CliRun run = render(R"({"arrangement": "row", "order": ")" + QByteArray(order) +
                                      R"(", "products": [
            {"main": "red.png", "side": "yellow.png", "dimensions": "6x9x1in"},
            {"main": "green.png", "side": "yellow.png", "dimensions": "6x9x1in"},
            {"main": "blue.png", "side": "yellow.png", "dimensions": "6x9x1in"}]})",
                                  {"--y", "0"});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QImage img(dir.path("out.png"));
        const Region red = regionOf(img, kRed), green = regionOf(img, kGreen),
                     blue = regionOf(img, kBlue);
        // These floors matter for the order checks below: a missing colour has a meanX of 0 and
        // would pass for the leftmost product.
        for (const Region* r : {&red, &green, &blue})
            EXPECT_GT(r->count, 2000);
        // Of one size, they show as much of themselves.
        EXPECT_NEAR(double(green.count) / double(red.count), 1.0, 0.06);
        // The mean column is compared rather than the edges, so a few stray pixels of a colour
        // elsewhere hardly move the result.
        if (std::string(order) == "as-given") {
            EXPECT_LT(red.meanX, green.meanX);
            EXPECT_LT(green.meanX, blue.meanX);
        } else {
            EXPECT_GT(red.meanX, green.meanX);
            EXPECT_GT(green.meanX, blue.meanX);
        }
    }
}

// The second size is in millimetres on purpose: 127 x 203.2 x 12.7 is 5 x 8 x 0.5 inches, so the
// two books agree in scale only if both units are converted to a common one.
TEST_F(SceneSet, ProductsStandInTrueScale) {
    // A 6 x 9 and a 5 x 8 inch book front on, from afar: 6:5 across and 9:8 high on the file.
    const CliRun run =
        render(R"({"products": [
        {"main": "red.png", "side": "yellow.png", "dimensions": "6x9x0.5in"},
        {"main": "blue.png", "side": "yellow.png", "dimensions": "127x203.2x12.7mm"}]})",
               {"--y", "0", "--frame", "studio", "--distance", "3", "--size", "1200x800"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage img(dir.path("out.png"));
    const Region big = regionOf(img, kRed), small = regionOf(img, kBlue);
    // Fatal, since the ratios below divide by this region's width and height, which mean nothing
    // without pixels.
    ASSERT_GT(small.count, 10000);
    // The tolerance of 0.02 leaves room for whole-pixel edges: a book 100 pixels wide needs its
    // neighbour at 118 to 122.
    EXPECT_NEAR(double(big.width()) / small.width(), 6.0 / 5.0, 0.02);
    EXPECT_NEAR(double(big.height()) / small.height(), 9.0 / 8.0, 0.02);
    // On one floor: their lowest rows meet.
    EXPECT_NEAR(big.bottom, small.bottom, 2);
}

// The front and spine pictures differ in colour, so yellow seen and red absent shows which way the
// books face.
TEST_F(SceneSet, ASlipcaseShowsTheSpinesOut) {
    const CliRun run = render(R"({"arrangement": "slipcase", "case": "#202020", "products": [
        {"main": "red.png", "side": "yellow.png", "dimensions": "6x9x1in"},
        {"main": "red.png", "side": "yellow.png", "dimensions": "6x9x1in"}]})",
                              {"--y", "10"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage img(dir.path("out.png"));
    EXPECT_GT(regionOf(img, kYellow).count, 2000);
    // The fronts face the case's sides, hidden.
    EXPECT_EQ(regionOf(img, kRed).count, 0);
    // The case colour #202020 is 32 on each channel, so pixels from 26 to 38 count as the case.
    EXPECT_GT(regionOf(img, {0x20, 0x20, 0x20}).count, 2000);
}

TEST_F(SceneSet, AProductShadowsTheOneBehindIt) {
    // A neutral grey stays recognisable in light and shadow alike by its equal channels, while the
    // red product in front never has them equal.
    writePicture(dir, "grey.png", QColor(200, 200, 200));
    // The key light comes from the upper left, in front: a product placed before and left of
    // another stands in its way.
    const auto shadowed = [&](int x) {
        // Only the red product's x changes between runs. The grey one stays at x 100 and z 60,
        // behind the red one at z -120, so a difference in its shading comes from where the red
        // one stands.
        const QByteArray scene = R"({"products": [
            {"main": "red.png", "side": "red.png", "dimensions": "150x250x40mm", "place": {"x": )" +
                                 QByteArray::number(x) + R"(, "z": -120}},
            {"main": "grey.png", "side": "grey.png", "dimensions": "200x220x20mm",
             "place": {"x": 100, "z": 60}}]})";
        const CliRun run = render(scene, {"--light", "100", "--y", "0", "--frame", "studio"});
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and this
        // lambda returns the counts.
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The grey product's pixels, split into those in the light and those in a shadow.
        const QImage img(dir.path("out.png"));
        // The first count is of pixels in the light, the second of pixels in shadow.
        std::array<long long, 2> lit{0, 0};
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // Takes fully opaque pixels with three equal channels, which leaves out the red
                // product and the translucent shadow around the products.
                if (qAlpha(p) < 255 || qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) continue;
                // Levels from 140 to 170 count as neither, so the soft edge of a shadow cannot tip
                // the result: 190 is lit, 90 is shadowed, 155 is skipped.
                if (qRed(p) > 170) ++lit[0];
                if (qRed(p) > 40 && qRed(p) < 140) ++lit[1];
            }
        }
        return lit;
    };
    // Before it on the right, out of the light's way; before it on the left, in it: a good part
    // of the grey front lies in its shadow.
    const auto apart = shadowed(300), before = shadowed(-60);
    // Enough lit grey must be seen in both runs first; otherwise the ratio checks could pass on a
    // handful of pixels.
    EXPECT_GT(apart[0], 2000);
    EXPECT_GT(before[0], 1000);
    // Shadow must stay under a fiftieth of the lit area: with 10000 lit pixels, fewer than 200
    // shadowed ones.
    EXPECT_LT(apart[1] * 50, apart[0]);
    // Here it must exceed a fifth of the lit area: with 10000 lit pixels, more than 2000 shadowed
    // ones.
    EXPECT_GT(before[1] * 5, before[0]);
}

// One picture's bytes are the yardstick for a repeated run, a manifest line and a scene piped in.
// The overwrite checks at the end rely on s.json still holding this same scene.
TEST_F(SceneSet, AManifestLineMakesTheOneShotsBytesEveryTime) {
    const QByteArray scene = R"({"arrangement": "fan", "products": [
        {"main": "red.png", "shape": "book", "dimensions": "6x9x1in"},
        {"main": "blue.png", "dimensions": "135x190x14mm"}]})";
    // Passed unchanged to the one-shot, batch and piped runs, since the bytes can only agree when
    // the settings do.
    const QStringList look{"--light", "70", "--shadow", "60", "--reflection", "30"};
    ASSERT_EQ(render(scene, look).exitCode, 0);
    // Read before the second render, which writes to the same out.png.
    const QByteArray once = dir.read("out.png");
    ASSERT_EQ(render(scene, look).exitCode, 0);
    EXPECT_EQ(dir.read("out.png"), once);
    // The line refers to the s.json left by the last render and writes to a name of its own, so
    // the comparison cannot pick up the one-shot's file.
    dir.write("m.jsonl", R"({"scene": "s.json", "output": "line.png"})"
                         "\n");
    const CliRun batch = renderCli(QStringList{"--batch", dir.path("m.jsonl")} + look);
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_EQ(dir.read("line.png"), once);
    // A product's setting that changes nothing is said by product, and the shot made.
    dir.write("unused.json", R"({"products": [{"main": "red.png", "paper": "cream"}]})");
    // An unused setting is a warning and not an error: the run exits with 0 and the message goes
    // to standard error.
    const CliRun unused = renderCli({"--scene", dir.path("unused.json"), "-o", dir.path("u.png")});
    EXPECT_EQ(unused.exitCode, 0) << unused.err.toStdString();
    EXPECT_TRUE(unused.err.contains("warning: product 1: product 1 \"paper\" changes nothing "
                                    "without product 1 \"cover\""))
        << unused.err.toStdString();
    // Piped in, its pictures found from the current folder.
    const CliRun piped = renderCli(QStringList{"--scene", "-", "-o", "piped.png"} + look,
                                   QProcessEnvironment::systemEnvironment(), dir.path(""), scene);
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_EQ(dir.read("piped.png"), once);
    // Scene and manifest cannot share one input stream, so the pair is refused as a fault of the
    // command line, with exit code 2.
    const CliRun both = renderCli({"--scene", "-", "--batch", "-"},
                                  QProcessEnvironment::systemEnvironment(), dir.path(""), scene);
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_TRUE(both.err.contains("both read standard input")) << both.err.toStdString();
    // A line may not write over its scene or a picture of its products.
    const QByteArray red = dir.read("red.png");
    dir.write("over.jsonl", "{\"scene\": \"s.json\", \"output\": \"s.json\"}\n"
                            "{\"scene\": \"s.json\", \"output\": \"red.png\"}\n");
    // The report goes to standard output here, so the reasons are looked for in out and not in
    // err. Refused lines give exit code 1, unlike the 2 of a bad command line.
    const CliRun over = renderCli({"--batch", dir.path("over.jsonl"), "--report", "-"});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_TRUE(over.out.contains("is the scene")) << over.out.toStdString();
    EXPECT_TRUE(over.out.contains("is the front picture of product 1")) << over.out.toStdString();
    EXPECT_EQ(dir.read("s.json"), scene);
    EXPECT_EQ(dir.read("red.png"), red);
}

// A product is whole when the border of the picture stays fully transparent. The default frame
// must keep deep shapes whole; a close-up may cut them, but not together with --trim, which would
// remove the evidence of the cut.
TEST_F(SceneSet, ProductsAndSetsAreWholeInViewOrTrimmedShotsRefused) {
    // Looks at the outermost rows and columns alone, and the faintest alpha there counts as
    // touching.
    const auto touchesEdge = [](const QImage& img) {
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, 0)) || qAlpha(img.pixel(x, img.height() - 1))) return true;
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(0, y)) || qAlpha(img.pixel(img.width() - 1, y))) return true;
        return false;
    };
    // Deep products and sets, turned every way, in the default frame.
    dir.write("deep.json", R"({"arrangement": "stack", "products": [
        {"dimensions": "6x9x1in"}, {"dimensions": "5x8x3in"}, {"dimensions": "7x10x2in"}]})");
    // Deep shapes are the hard case because turning swings their length across the view. Seen
    // flat, a 1:1:3 box turned 70 degrees spans about 0.34 + 2.82 = 3.16 widths instead of 1.
    const QStringList products[] = {{"--box", "1:1:1.5"},
                                    {"--box", "1:1:3"},
                                    {"--box", "6:9:20"},
                                    {"--scene", dir.path("deep.json")},
                                    {"--scene", dir.path("deep.json"), "--x", "90"}};
    for (const QStringList& product : products) {
        for (const char* y : {"20", "70", "110"}) {
            SCOPED_TRACE((product.join(' ') + " --y " + y).toStdString());
            const CliRun run =
                renderCli(product + QStringList{"--y", y, "-o", dir.path("deep.png")});
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            // The picture is loaded straight after its run, as the next turn writes over the same
            // deep.png.
            EXPECT_FALSE(touchesEdge(QImage(dir.path("deep.png"))));
        }
    }
    // Close up, a product is cut at the edge, as asked; trimmed, it would pass for whole.
    const CliRun close = renderCli({"--distance", "10", "-o", dir.path("close.png")});
    ASSERT_EQ(close.exitCode, 0);
    EXPECT_TRUE(touchesEdge(QImage(dir.path("close.png"))));
    const CliRun trimmed =
        renderCli({"--distance", "10", "--trim=4", "-o", dir.path("trimmed.png")});
    EXPECT_EQ(trimmed.exitCode, 2);
    EXPECT_TRUE(trimmed.err.contains("--frame studio frames it whole"))
        << trimmed.err.toStdString();
    // Must come before the framed run below, which succeeds and creates a file of this very name.
    EXPECT_FALSE(QFile::exists(dir.path("trimmed.png")));
    // The same close distance and trim as the refused run, with just the studio frame added, so
    // the advice in the message is shown to work.
    const CliRun framed = renderCli(
        {"--distance", "10", "--trim=4", "--frame", "studio", "-o", dir.path("trimmed.png")});
    EXPECT_EQ(framed.exitCode, 0) << framed.err.toStdString();
}

// Each case is a scene with one fault, to be refused with a message that names the product by its
// number from 1 and the key as the user wrote it.
TEST_F(SceneSet, FaultsAreSaidByProductAndKey) {
    // Builds a list of 49 products, one more than the 48 a scene may hold; the empty list among
    // the cases tests the other end.
    QByteArray many = R"({"products": [)";
    for (int i = 0; i < 49; ++i)
        many += QByteArray(i ? "," : "") + R"({"main": "red.png"})";
    many += "]}";
    // A row holds the scene, further options for the command line, and a part of the expected
    // message. Matching a part lets the rest of the wording change. When adding a row, give it a
    // single fault, or another message may come first.
    const struct {
        QByteArray scene;
        QStringList more;
        const char* says;
    } cases[] = {
        {R"({"products": [{"main": "red.png"}, {"mian": "red.png"}]})",
         {},
         "product 2: unknown key \"mian\""},
        {R"({"products": [{"main": "red.png", "side": "gone.png"}]})",
         {},
         "product 1 \"side\": cannot open \"gone.png\": No such file or directory"},
        {R"({"products": [{"dimensions": "0x9x1in"}]})",
         {},
         "product 1 \"dimensions\": every side must be more than 0"},
        {R"({"products": [{"dimensions": "6x9in"}]})",
         {},
         "product 1 \"dimensions\" needs WxHxD and a unit"},
        {R"({"products": [{"main": "."}]})", {}, "product 1 \"main\": \".\" is not a regular file"},
        {R"({"arrangement": "leaning", "angle": 90, "products": [{}, {}]})",
         {},
         "a leaning set leans 0 to 45 degrees, not 90"},
        {R"({"arrangement": "leaning", "angle": -10, "products": [{}, {}]})",
         {},
         "a leaning set leans 0 to 45 degrees, not -10"},
        {R"({"products": [{"dimensions": "6x9x1in", "place": {"x": 0}},
                          {"dimensions": "6x9x1in", "place": {"x": 50}}]})",
         {},
         "products 1 and 2 pass through each other"},
        {R"({"products": [{"main": "red.png", "arrangement": "row"}]})",
         {},
         "it belongs to the scene, beside \"products\""},
        {R"({"products": [{}, {"place": {"x": 1e400}}]})",
         {},
         "product 2 \"place\" \"x\" needs a number it can hold, not \"1e400\""},
        {R"({"products": [{"main": "red.png", "shape": "book", "main": "blue.png"}]})",
         {},
         "product 1 \"main\" is given twice; give it once"},
        {R"({"arrangement": "row", "products": [{}], "arrangement": "fan"})",
         {},
         "\"arrangement\" is given twice"},
        {R"({"products": [{"shape": "phone", "side": "red.png"}]})",
         {},
         "product 1 \"side\" changes nothing on product 1 \"shape\" phone"},
        {R"({"arrangement": "stack", "offset": 300, "products": [{}, {}, {}]})",
         {},
         "a stack's offset of 300 mm puts the middle of product 2 past the edge of product 1"},
        {R"({"arrangement": "row", "case": "#ff0000", "products": [{}]})",
         {},
         "\"case\" is a slipcase's colour; it goes with \"arrangement\": \"slipcase\""},
        {R"({"products": [{"box": "1:1:1", "dimensions": "6x9x1in"}]})",
         {},
         "product 1: \"box\" and \"dimensions\" both give its size"},
        {R"({"products": [{}, {"finish": "gloss"}]})",
         {},
         "product 2's finish goes with a physical look: --look photo, catalogue or dark"},
        {R"({"arrangment": "row", "products": [{}]})", {}, "unknown key \"arrangment\""},
        {R"({"arrangement": "heap", "products": [{}]})",
         {},
         "\"arrangement\" must be row, fan, stack, slipcase or leaning, not \"heap\""},
        {R"({"products": []})", {}, "\"products\" must hold 1 to 48 products, not 0"},
        {many, {}, "\"products\" must hold 1 to 48 products, not 49"},
        {R"({"products": [{}]} trailing)", {}, "not valid JSON"},
        {R"({"products": [{}]})",
         {"--main", "red.png"},
         "--scene gives the products; --main belongs to a product in it"},
        {R"({"products": [{}]})",
         {"--shape", "book"},
         "--scene gives the products; --shape belongs to a product in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CliRun run = render(c.scene, c.more);
        // The exit code is 2 whether the fault lies in the JSON, a value, a missing picture or an
        // option that clashes with --scene.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.indexOf(c.says), -1) << run.err.toStdString();
        // A refused scene must leave no picture behind. The cases share one folder, so a case that
        // wrongly rendered would leave out.png there and make the later ones fail here too; look
        // at the first failure.
        EXPECT_FALSE(QFile::exists(dir.path("out.png")));
    }
}
