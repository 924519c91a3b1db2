// A user's own HDR environment: read by its content from a Radiance HDR or an OpenEXR file the
// test writes, lighting the face turned to its bright patch, the same bytes on every run, and
// each file that cannot be one refused with why.
#include "EnvironmentFile.h"
#include "DrawnShot.h"
#include "EnvironmentBytes.h"
#include "EnvironmentFiles.h"
#include "Floor.h"
#include "Scene.h"
#include "Shot.h"
#include "ShotSettings.h"
#include "TempDir.h"

#include <ImfRgbaFile.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The size keeps to twice as wide as high, the shape the reader asks for; the 32 x 32 case further
// down is refused for breaking it.
constexpr int kW = 64, kH = 32;

// Writes the picture to path through OpenEXR's own writer and returns the finished file's bytes,
// so that a test can read them whole, cut them short or overwrite a few. Imf::Rgba holds half
// floats, which keep NaN and negative values; the unsigned bytes of RGBE cannot.
std::string exrFile(const std::string& path, int width, int height, const envbytes::Radiance& at) {
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = at(x, y);
            pixels[static_cast<std::size_t>(y) * width + x] = Imf::Rgba(c[0], c[1], c[2], 1);
        }
    {
        // The inner block ends the writer's life before the file is opened again: its destructor
        // completes the line offset table, so bytes read any earlier could be an unfinished file.
        Imf::RgbaOutputFile file(path.c_str(), width, height, Imf::WRITE_RGBA);
        // Strides count whole Rgba pixels, not bytes: 1 to the next column, width to the next row.
        file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(width));
        file.writePixels(height);
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

render::EnvironmentRead read(const std::string& bytes, const std::string& name = "test") {
    return render::readEnvironment(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size(), name);
}

// Gives the reader's message, or an empty string when the bytes were accepted, which then fails
// the caller's search for a reason. Another type of exception is let through and fails the test.
// The name env.bin has neither format's extension, so the name gives no hint of the format.
std::string refusal(const std::string& bytes) {
    try {
        read(bytes, "env.bin");
    } catch (const render::EnvironmentFileError& e) {
        return e.what();
    }
    return "";
}

class EnvironmentFile : public drawn::RendererSuite {};

} // namespace

// Draws one grey cube under two maps that differ just in the side their patch is on, and compares
// the same pixel of both pictures. With the scene and pictures unchanged, a difference can come
// from the environment alone.
TEST_F(EnvironmentFile, ABrightPatchLightsTheFacesTurnedToItInEitherFormat) {
    TempDir dir;
    const drawn::Picture grey(16, 16, {150, 150, 150});
    for (const render::Material m :
         {render::Material::Main, render::Material::Side, render::Material::Back})
        renderer->setPicture(m, grey.view());
    // The patch to the camera's left (map column 0.75 looks along -a), then to its right.
    const auto files = [&](double s) {
        // With s = 0.75 the patch covers columns 43 to 52 of 64, with s = 0.25 columns 11 to 20; t
        // = 0.5 puts it in rows 11 to 20 of 32, around the horizon.
        const envbytes::Radiance at = envbytes::patchAt(kW, kH, s, 0.5);
        // The order, Radiance first and OpenEXR second, is what the format index of the loop below
        // relies on.
        return std::vector<std::string>{
            envbytes::radianceHdr(kW, kH, at),
            exrFile(dir.str(QString("patch%1.exr").arg(s)), kW, kH, at)};
    };
    const std::vector<std::string> left = files(0.75), right = files(0.25);
    for (std::size_t format = 0; format < 2; ++format) {
        SCOPED_TRACE(format == 0 ? "Radiance HDR" : "OpenEXR");
        engine::Shot shot;
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{{"look", "photo"},
                                                              {"environment", "patch"},
                                                              {"finish", "matte"},
                                                              {"reflection", "0"},
                                                              {"shadow", "0"},
                                                              {"frame", "box"},
                                                              {"box", "1:1:1"},
                                                              {"x", "20"},
                                                              {"y", "40"}})
            engine::setShotSetting(shot, key, value, key);
        // A name that is no built-in environment is kept as a file's name. Nothing called patch is
        // on disk here: the map itself is handed to the renderer below.
        ASSERT_EQ(shot.studio.environmentFile, "patch");
        const scene::Scene s = engine::sceneFor(shot);
        // Parses the bytes anew on each call and replaces the renderer's environment before
        // drawing, so the picture depends on the bytes passed and not on which map was set before.
        const auto shown = [&](const std::string& bytes) {
            renderer->setEnvironment(std::make_shared<const render::RadianceMap>(read(bytes).map));
            return renderer->renderImage(s, 630, 439);
        };
        // Braced initialisers run in order, so the right-hand map is the last one set; drawing the
        // left one again then also shows that nothing of the right one lingers.
        const render::RgbaImage lit[2] = {shown(left[format]), shown(right[format])};
        // The same file gives the same bytes, read and prefiltered again or not.
        EXPECT_EQ(shown(left[format]).rgba, lit[0].rgba);

        const scene::Floor floor = scene::floorUnder(s);
        const scene::Mat4 toWorld = s.box.absoluteMatrix();
        const scene::Vec3 eye = s.cameraZ.eye(), o = scene::transformPoint({0, 0, 0}, toWorld);
        // The box is 1:1:1, so half its width also reaches the middle of its front and top faces.
        const float half = s.box.Width / 2;
        int sided = 0;
        for (const scene::Vec3 local : {scene::Vec3{half, 0, 0}, scene::Vec3{-half, 0, 0},
                                        scene::Vec3{0, 0, -half}, scene::Vec3{0, half, 0}}) {
            const scene::Vec3 p = scene::transformPoint(local, toWorld);
            // The local point lies half away from the box's centre along one axis, so dividing the
            // world offset by half gives the face's outward normal at length 1, as long as the
            // matrix does not scale.
            const scene::Vec3 n{(p.x - o.x) / half, (p.y - o.y) / half, (p.z - o.z) / half};
            const scene::Vec3 v{eye.x - p.x, eye.y - p.y, eye.z - p.z};
            const float vl = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            // Compares the cosine between normal and view ray with 0.25 without dividing by the
            // ray's length; faces turned more than about 75 degrees from the eye are left out.
            if (n.x * v.x + n.y * v.y + n.z * v.z < 0.25f * vl) continue; // not seen
            const float across = n.x * floor.across.x + n.y * floor.across.y + n.z * floor.across.z;
            // A face within about 17 degrees of facing neither left nor right gets similar light
            // from both patches, so it says nothing about sides.
            if (std::abs(across) < 0.3f) continue;
            // The view size must be the one given to renderImage, or the point would land on
            // another pixel.
            const scene::Vec2 at = s.projectToView(local, 630, 439);
            const int fromLeft = lit[0].pixel(int(at.x), int(at.y))[1];
            const int fromRight = lit[1].pixel(int(at.x), int(at.y))[1];
            // Brighter by a good part of the range where the patch faces it.
            EXPECT_GT(across > 0 ? fromRight - fromLeft : fromLeft - fromRight, 25)
                << "face across " << across << ": " << fromLeft << " lit from the left, "
                << fromRight << " from the right";
            ++sided;
        }
        // Without this the test would pass with no face compared, should the angles above rule out
        // all four.
        EXPECT_GE(sided, 1);
    }
    renderer->releasePictures();
}

TEST_F(EnvironmentFile, ASmallSunBehindTheProductLeavesItsFrontItsOwnColours) {
    // A dim sky and a sun of one texel at 50000 straight behind the product (column 0 looks
    // along +d): the front, turned from it, sees the sky alone and shows its picture as it is.
    const drawn::Picture front(16, 16, {150, 90, 60});
    renderer->setPicture(render::Material::Main, front.view());
    renderer->setPicture(render::Material::Side, front.view());
    // The sun's texel is 250000 times as bright as a sky texel, and about 120 times the sum of the
    // other 2047, so even a small share of it leaking onto the front would shift the colour read
    // below.
    const envbytes::Radiance sun = [](int x, int y) -> std::array<float, 3> {
        return x == 0 && y == kH / 2 ? std::array<float, 3>{50000, 50000, 50000}
                                     : std::array<float, 3>{0.2f, 0.2f, 0.2f};
    };
    engine::Shot shot;
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"look", "photo"},
                                                          {"environment", "sun"},
                                                          {"finish", "matte"},
                                                          {"reflection", "0"},
                                                          {"shadow", "0"},
                                                          {"frame", "box"},
                                                          {"box", "1:1:0.2"},
                                                          {"x", "335"},
                                                          {"y", "0"}})
        engine::setShotSetting(shot, key, value, key);
    const scene::Scene s = engine::sceneFor(shot);
    renderer->setEnvironment(
        std::make_shared<const render::RadianceMap>(read(envbytes::radianceHdr(kW, kH, sun)).map));
    const render::RgbaImage img = renderer->renderImage(s, 630, 439);
    // The front is the box's -z face, so its middle lies half the depth along -z.
    const scene::Vec2 at = s.projectToView({0, 0, -s.box.Depth / 2}, 630, 439);
    const drawn::Rgb shown = drawn::rgbOf(img.pixel(int(at.x), int(at.y)));
    EXPECT_TRUE(drawn::near(shown, {150, 90, 60}, 16))
        << shown[0] << " " << shown[1] << " " << shown[2];
    renderer->releasePictures();
}

// Starts from one valid file of each format and damages copies of it, so each refusal comes from
// the damage named in its case.
TEST(EnvironmentFileRead, WhatCannotBeAnEnvironmentIsRefusedWithWhy) {
    TempDir dir;
    const envbytes::Radiance dim = envbytes::patchAt(kW, kH, 0.5, 0.5);
    const std::string hdr = envbytes::radianceHdr(kW, kH, dim);
    const std::string exr = exrFile(dir.str("dim.exr"), kW, kH, dim);
    // The EXR's data window made 40000 x 20000, the rest of the file as it was.
    std::string hugeExr = exr;
    // The length is given because the text holds NUL bytes: 11 for the name with its NUL and 6 for
    // the type with its own make 17.
    const std::size_t window = hugeExr.find(std::string("dataWindow\0box2i\0", 17));
    ASSERT_NE(window, std::string::npos);
    // After name and type come a 4-byte size and then xMin, yMin, xMax and yMax, little-endian, so
    // xMax is at 8 and yMax at 12. The bounds are inclusive: 39999 gives a width of 40000 and is
    // written as 3f 9c 00 00.
    for (const auto& [at, value] : {std::pair{8, 39999}, std::pair{12, 19999}})
        for (int b = 0; b < 4; ++b)
            hugeExr[window + 17 + 4 + at + b] = static_cast<char>((value >> (8 * b)) & 0xff);
    // Half of the HDR's 8239 bytes leaves its 47-byte header and 15 full rows of 256 bytes. Both
    // 800 Mpx cases keep the 2:1 shape, so the size limit is what refuses them; the HDR one has no
    // pixels at all, so that limit must be checked before the rows are read.
    const struct {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"a PPM", "P6\n2 1\n255\n\xff\xff\xff\0\0\0",
         "neither a Radiance HDR (.hdr) nor an OpenEXR"},
        {"nothing", "", "neither a Radiance HDR"},
        {"a truncated HDR", hdr.substr(0, hdr.size() / 2), "ends before its last row"},
        {"a truncated EXR", exr.substr(0, exr.size() * 2 / 3), "cannot be read"},
        {"an EXR cut in its header", exr.substr(0, 40), "header ends early"},
        {"a square HDR", envbytes::radianceHdr(32, 32, dim), "twice as wide as high"},
        {"an HDR claiming 800 Mpx", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 40000\n",
         "at most 16 Mpx"},
        {"an EXR claiming 800 Mpx", hugeExr, "at most 16 Mpx"},
    };
    for (const auto& c : cases) {
        const std::string said = refusal(c.bytes);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        // rfind from position 0 can match just at the start, so the message must begin with the
        // name given to the reader.
        EXPECT_EQ(said.rfind("env.bin", 0), 0u) << c.what << ": " << said;
    }
    // Values no light has count as none, said once.
    const std::string odd = exrFile(dir.str("odd.exr"), kW, kH, [](int x, int) {
        return std::array<float, 3>{x == 3 ? NAN : 1.0f, x == 4 ? -2.0f : 1.0f, 1.0f};
    });
    const render::EnvironmentRead r = read(odd);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("count as 0"), std::string::npos) << r.warnings[0];
    // The fitted map keeps the file's light: a uniform file stays uniform.
    EXPECT_EQ(r.map.width, render::kEnvironmentWidth);
    // The value 2 survives RGBE exactly: the mantissa byte is 128 and the exponent byte 130, and
    // 128 / 64 is 2 again. A deviation would come from decoding or from fitting the map to its new
    // width.
    const render::EnvironmentRead flat = read(envbytes::radianceHdr(kW, kH, [](int, int) {
        return std::array<float, 3>{2, 2, 2};
    }));
    for (const float v : flat.map.rgb)
        ASSERT_FLOAT_EQ(v, 2.0f);
}

// The file name is set first, so choosing a built-in name afterwards must also clear it.
TEST(EnvironmentFileRead, ABuiltInNameStaysBuiltInAndAFileIsReadOnceByTheEngineCache) {
    engine::Shot shot;
    engine::setShotSetting(shot, "environment", "studio.hdr", "--environment");
    EXPECT_EQ(shot.studio.environmentFile, "studio.hdr");
    engine::setShotSetting(shot, "environment", "window", "--environment");
    EXPECT_FALSE(shot.studio.environmentFile);
    EXPECT_EQ(shot.studio.environment, scene::Surround::Window);

    TempDir dir;
    dir.write("room.hdr", QByteArray::fromStdString(
                              envbytes::radianceHdr(kW, kH, envbytes::patchAt(kW, kH, 0.3, 0.3))));
    engine::EnvironmentCache cache;
    const engine::LoadedEnvironment first = cache.file(dir.str("room.hdr"));
    EXPECT_EQ(cache.file(dir.str("room.hdr")).map, first.map);
    try {
        // A file that cannot be opened surfaces as the engine's ShotError, not the reader's
        // EnvironmentFileError, and names the path.
        engine::loadEnvironmentFile(dir.str("missing.hdr"));
        ADD_FAILURE() << "a missing file read";
    } catch (const engine::ShotError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.hdr"), std::string::npos) << e.what();
    }
}
