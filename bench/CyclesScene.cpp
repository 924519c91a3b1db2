// For bench/cycles-reference.sh: hands Blender the scene exactly as veltrano-render builds it,
// rather than a second reading of the camera, pose and framing maths that could drift from it.
//
//   bench_cycles_scene scene OUT.json [veltrano-render options]
//     the framed camera and the product's triangles (with their pictures' coordinates) in
//     Blender's frame, and the exposure our renderer takes;
//   bench_cycles_scene studio softbox|window|overcast|tent WIDTH OUT.hdr
//     the built-in studio's radiance map as Radiance RGBE, the map the renderer is given.
//
// Blender's frame is the studio's turned into Blender's Z-up: x = -d (towards the camera),
// y = a, z = u. That is a rotation of our world, so the geometry is not mirrored; the studio's
// map, whose column grows towards a from s = 0.5, is then read with its x mirrored (the script
// does that in the world's nodes), since Blender's columns grow the other way round.
#include "Environment.h"
#include "EnvironmentFile.h"
#include "Floor.h"
#include "Options.h"
#include "Scene.h"
#include "Shot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using scene::Vec3;

double dot3(Vec3 x, Vec3 y) {
    return static_cast<double>(x.x) * y.x + static_cast<double>(x.y) * y.y +
           static_cast<double>(x.z) * y.z;
}

Vec3 neg(Vec3 v) {
    return {-v.x, -v.y, -v.z};
}

struct Frame {
    Vec3 a, u, d;
    // A world direction (or point, about the origin) in Blender's frame.
    void put(std::FILE* f, Vec3 w) const {
        std::fprintf(f, "[%.9g, %.9g, %.9g]", -dot3(w, d), dot3(w, a), dot3(w, u));
    }
};

void writeRgbe(const render::RadianceMap& m, const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + file);
    std::fprintf(f, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n", m.height, m.width);
    for (std::size_t i = 0, n = static_cast<std::size_t>(m.width) * m.height; i < n; ++i) {
        const float r = m.rgb[i * 3], g = m.rgb[i * 3 + 1], b = m.rgb[i * 3 + 2];
        const float v = std::max({r, g, b});
        unsigned char px[4] = {0, 0, 0, 0};
        if (v > 1e-32f) {
            int e = 0;
            const float k = std::frexp(v, &e) * 256.0f / v;
            px[0] = static_cast<unsigned char>(r * k);
            px[1] = static_cast<unsigned char>(g * k);
            px[2] = static_cast<unsigned char>(b * k);
            px[3] = static_cast<unsigned char>(e + 128);
        }
        std::fwrite(px, 1, 4, f);
    }
    std::fclose(f);
}

render::BuiltInStudio studioNamed(const std::string& name) {
    if (name == "window") return render::BuiltInStudio::Window;
    if (name == "overcast") return render::BuiltInStudio::Overcast;
    if (name == "tent") return render::BuiltInStudio::Tent;
    return render::BuiltInStudio::Softbox;
}

const char* skinName(scene::Skin s) {
    switch (s) {
    case scene::Skin::Front:
        return "front";
    case scene::Skin::Back:
        return "back";
    case scene::Skin::Spine:
        return "spine";
    case scene::Skin::Wall:
        return "wall";
    case scene::Skin::Pages:
        return "pages";
    case scene::Skin::Screen:
        return "screen";
    case scene::Skin::Clear:
        return "clear";
    }
    return "front";
}

int writeScene(const std::string& out, const std::vector<std::string>& args) {
    const cli::Options o = cli::parseOptions(args);
    const scene::Scene given = engine::sceneFor(o);
    const int w = o.view.width, h = o.view.height;
    const scene::Scene s =
        given.studio.frame == scene::Frame::Studio
            ? scene::studioFramed(given, static_cast<float>(w), static_cast<float>(h))
            : given;
    const scene::Floor floor = scene::floorUnder(s);
    // As PhysicalProgram::use turns the environment.
    const double turn = s.studio.environmentTurn * 3.14159265358979323846 / 180;
    const float c = static_cast<float>(std::cos(turn)), sn = static_cast<float>(std::sin(turn));
    const Frame fr{
        {c * floor.across.x + sn * floor.depth.x, c * floor.across.y + sn * floor.depth.y,
         c * floor.across.z + sn * floor.depth.z},
        floor.up,
        {c * floor.depth.x - sn * floor.across.x, c * floor.depth.y - sn * floor.across.y,
         c * floor.depth.z - sn * floor.across.z}};

    // The exposure our renderer takes: its map's harmonics at a face turned to the viewer.
    render::RadianceMap map;
    if (s.studio.environmentFile) {
        std::ifstream in(*s.studio.environmentFile, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        map = render::readEnvironment(bytes.data(), bytes.size(), *s.studio.environmentFile).map;
    } else {
        const scene::Surround e = s.studio.environment;
        map =
            render::builtInStudio(e == scene::Surround::Window     ? render::BuiltInStudio::Window
                                  : e == scene::Surround::Overcast ? render::BuiltInStudio::Overcast
                                  : e == scene::Surround::Tent     ? render::BuiltInStudio::Tent
                                                                   : render::BuiltInStudio::Softbox,
                                  256);
    }
    const render::PrefilteredEnvironment env = render::prefilter(map);
    const std::array<float, 3> front = render::irradianceAt(env, -sn, 0, -c);
    const double level = 0.2126 * front[0] + 0.7152 * front[1] + 0.0722 * front[2];

    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + out);
    const scene::Mat4 cam = s.cameraZ.absoluteMatrix();
    std::fprintf(f, "{\"width\": %d, \"height\": %d, \"angle_y\": %.9g,\n", w, h,
                 static_cast<double>(s.cameraZ.angleOfView()));
    std::fprintf(f, " \"eye\": ");
    fr.put(f, cam.row(3));
    // Blender's camera looks down its -Z with +Y up; ours looks down +Z with +Y down.
    std::fprintf(f, ", \"cam_x\": ");
    fr.put(f, cam.row(0));
    std::fprintf(f, ", \"cam_y\": ");
    fr.put(f, neg(cam.row(1)));
    std::fprintf(f, ", \"cam_z\": ");
    fr.put(f, neg(cam.row(2)));
    std::fprintf(f, ",\n \"exposure_stops\": %.9g, \"our_front_level\": %.9g,\n", s.studio.exposure,
                 level);
    std::fprintf(f, " \"finish\": \"%s\",\n", scene::finishText(s.studio.finish));
    const scene::Colour wall = s.box.product.wall.value_or(scene::Colour{128, 128, 128});
    std::fprintf(f, " \"wall\": [%d, %d, %d],\n \"runs\": [\n", wall.r, wall.g, wall.b);
    const scene::BoxMesh mesh = scene::meshOf(s);
    const scene::Mat4 toWorld = s.box.absoluteMatrix();
    for (std::size_t r = 0; r < mesh.runs.size(); ++r) {
        const scene::Run& run = mesh.runs[r];
        std::fprintf(f, "  {\"skin\": \"%s\", \"points\": [", skinName(run.skin));
        for (std::size_t i = 0; i < run.count; ++i) {
            const scene::Vertex& v = mesh.triangles[run.first + i];
            if (i) std::fprintf(f, ", ");
            fr.put(f, scene::transformPoint({v.x, v.y, v.z}, toWorld));
        }
        std::fprintf(f, "], \"uv\": [");
        for (std::size_t i = 0; i < run.count; ++i) {
            const scene::Vertex& v = mesh.triangles[run.first + i];
            // Blender's v grows up the picture.
            std::fprintf(f, "%s[%.9g, %.9g]", i ? ", " : "", v.u, 1.0 - v.v);
        }
        std::fprintf(f, "]}%s\n", r + 1 < mesh.runs.size() ? "," : "");
    }
    std::fprintf(f, " ]}\n");
    std::fclose(f);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "studio" && argc == 5) {
            writeRgbe(render::builtInStudio(studioNamed(argv[2]), std::stoi(argv[3])), argv[4]);
            return 0;
        }
        if (what == "scene" && argc >= 3)
            return writeScene(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        std::fprintf(stderr, "usage: bench_cycles_scene scene OUT.json [options] | studio NAME "
                             "WIDTH OUT.hdr\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cycles_scene: %s\n", e.what());
        return 1;
    }
}
