#include "Options.h"
#include "image/Decode.h"
#include "image/ImageError.h"
#include "image/Png.h"
#include "render/ExportSize.h"
#include "render/HeadlessContext.h"
#include "render/Renderer.h"
#include "resources/BuiltinImages.h"
#include "scene/Scene.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <unistd.h>

namespace {

// The scene as the window holds it after the user has moved the controls to these values.
scene::Scene sceneFor(const cli::Options& o) {
    scene::Scene s;
    s.box.setRotationAngleX(static_cast<float>(o.x));
    s.box.setRotationAngleY(static_cast<float>(o.y));
    s.box.setRotationAngleZ(static_cast<float>(o.z));
    s.box.XRadius = static_cast<float>(o.radius / 10.0);
    s.box.YRadius = static_cast<float>(o.radius / 10.0);
    s.box.Corners = o.roundLeft ? scene::TopLeft : scene::TopRight;
    s.cameraZ.setAngleOfView(static_cast<float>(o.distance));
    return s;
}

struct DecodedPicture {
    QImage picture;
    render::MipChain mips;
};

DecodedPicture decode(const std::optional<std::string>& file, QImage (*builtin)()) {
    // No size cap yet: the context's limit is not known while this runs; run() applies it.
    QImage picture =
        file ? image::decodePictureFile(QString::fromStdString(*file), 1 << 30) : builtin();
    render::MipChain mips = render::buildMipChain(image::pixelView(picture));
    return {std::move(picture), std::move(mips)};
}

int run(const cli::Options& o) {
    // Decoding the pictures and starting the GL driver each take a good part of a run and do
    // not depend on each other.
    auto pictures = std::async(std::launch::async, [&o] {
        return std::pair{decode(o.mainPicture, builtinMainPictureImage),
                         decode(o.sidePicture, builtinSidePictureImage)};
    });
    std::optional<render::HeadlessContext> context;
    std::optional<render::Renderer> renderer;
    try {
        context.emplace();
        renderer.emplace(render::HeadlessContext::getProcAddress);
        // While the pictures still decode, claim the texture memory the built-in ones need.
        if (!o.mainPicture) {
            const QSize size = builtinMainPictureSize();
            renderer->preparePicture(render::Material::Main, size.width(), size.height());
        }
        if (!o.sidePicture) {
            const QSize size = builtinSidePictureSize();
            renderer->preparePicture(render::Material::Side, size.width(), size.height());
        }
    } catch (...) {
        pictures.wait();
        throw;
    }
    const int maxSize = renderer->maxBitmapSize();
    auto [main, side] = pictures.get();
    for (auto* p : {&main, &side}) {
        if (p->picture.width() > maxSize || p->picture.height() > maxSize) {
            p->picture = image::fitInside(p->picture, maxSize);
            p->mips = render::buildMipChain(image::pixelView(p->picture));
        }
    }
    renderer->setPicture(render::Material::Main, image::pixelView(main.picture), &main.mips);
    renderer->setPicture(render::Material::Side, image::pixelView(side.picture), &side.mips);

    const render::PixelSize size = render::exportPixelSize(o.width, o.height, o.scale, maxSize);
    const auto png = image::encodePng(renderer->renderImage(sceneFor(o), size.width, size.height));
    if (o.output == "-") {
        if (!image::writeAll(STDOUT_FILENO, png)) throw image::WriteError("Stream write error");
    } else {
        image::writeFileAtomically(o.output, png);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::Options options;
    try {
        options = cli::parseOptions(args);
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr,
                     "veltrano-render: %s\nTry 'veltrano-render --help' for more information.\n",
                     e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(cli::kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("veltrano-render %s\n", VELTRANO_VERSION);
        return 0;
    }
    // Picture decoders other than PNG and BMP are plugins, found through the application object.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltrano-render: %s\n", e.what());
        return 1;
    }
}
