// A scene file in, its products arranged and built, or a SettingError out: any other ending is a
// fault in the scene parser or the arrangements.
#include "SceneFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    engine::Shot shot;
    try {
        engine::readScene(json, "scene", shot,
                          [](const std::string& name, const std::string&) { return name; });
    } catch (const engine::SettingError&) {
        return 0;
    }
    if (shot.products.empty() || shot.products.size() > engine::kMostSceneProducts) std::abort();
    const scene::Scene s = engine::sceneFor(shot);
    const scene::BoxMesh mesh = scene::meshOf(s);
    for (const scene::Vertex& v : mesh.triangles)
        if (!(std::abs(v.x) <= 10 && std::abs(v.y) <= 10 && std::abs(v.z) <= 10)) std::abort();
    // Written and read again, it is the same scene.
    engine::Shot again;
    engine::readScene(QByteArray::fromStdString(engine::sceneFileText(shot, "")), "again", again,
                      [](const std::string& name, const std::string&) { return name; });
    if (again.products.size() != shot.products.size()) std::abort();
    return 0;
}
