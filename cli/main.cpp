#include "Batch.h"
#include "BatchEngine.h"
#include "BuiltinImages.h"
#include "Cover.h"
#include "Decode.h"
#include "EnvironmentFiles.h"
#include "ExportSize.h"
#include "FileWrite.h"
#include "Files.h"
#include "HeadlessContext.h"
#include "ImageError.h"
#include "Options.h"
#include "Png.h"
#include "Progress.h"
#include "Renderer.h"
#include "RowReader.h"
#include "Service.h"
#include "Shot.h"
#include "shapes/Shapes.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <thread>
#include <tuple>

namespace {

// Runs one step of a shot, turning a failed allocation into a message that says what it was for.
template <typename F> auto step(const std::string& what, F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("There is not enough memory " + what);
    }
}

// Pictures above this many pixels that a row reader can decode are decoded band by band straight
// into the renderer, so that one at the renderer's limit never sits in memory beside its copy
// in the texture.
constexpr qint64 kBandedPixels = 4096LL * 4096;

struct DecodedPicture {
    QString name;
    QImage picture;        // decoded whole, or null when it goes up in bands
    render::MipChain mips; // of picture
    QByteArray bytes;      // the file, kept for the row reader
    std::unique_ptr<image::RowReader> rows;
    image::Warnings warnings;
};

DecodedPicture decode(const std::optional<std::string>& file, QImage (*builtin)(), int edge,
                      int pdfPage) {
    DecodedPicture d;
    if (!file) {
        d.picture = builtin();
        d.mips = render::buildMipChain(image::pixelView(d.picture));
        return d;
    }
    return step("to load \"" + *file + "\"", [&] {
        // Opened by its bytes: a name that is not valid UTF-8 would not survive a QString.
        d.name = QFile::decodeName(file->c_str());
        d.bytes = image::readPictureFile(*file);
        d.rows = image::openPictureRows(d.bytes, d.name);
        if (d.rows && qint64(d.rows->width()) * d.rows->height() > kBandedPixels) {
            d.warnings = d.rows->warnings();
            return std::move(d);
        }
        d.rows.reset();
        // No size cap yet: the context's limit is not known while this runs; upload() applies it.
        d.picture = image::decodePictureData(d.bytes, d.name, 1 << 30, image::kMaxDecodedPixels,
                                             &d.warnings, edge, pdfPage);
        d.bytes.clear();
        d.mips = render::buildMipChain(image::pixelView(d.picture));
        return std::move(d);
    });
}

// A file's own words (a PDF's font names) on a terminal: its control bytes could move the cursor
// or retitle the window, so each shows as '?'.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

DecodedPicture face(QImage picture) {
    DecodedPicture d;
    d.picture = std::move(picture);
    d.mips = render::buildMipChain(image::pixelView(d.picture));
    return d;
}

// A full cover's faces as the three pictures, and the product's proportions it gives.
std::tuple<DecodedPicture, DecodedPicture, std::optional<DecodedPicture>>
decodeCover(cli::Options& o, int edge) {
    return step("to load \"" + *o.coverPicture + "\"", [&] {
        const QString name = QFile::decodeName(o.coverPicture->c_str());
        image::CoverFaces faces =
            image::loadCover(image::readPictureFile(*o.coverPicture), name, o.coverLayout,
                             o.pdfPage, edge, image::kMaxDecodedPixels);
        o.proportions = {false, faces.cut.width, faces.cut.height, faces.cut.depth};
        DecodedPicture main = face(std::move(faces.front));
        main.warnings = std::move(faces.warnings);
        return std::tuple{std::move(main), face(std::move(faces.spine)),
                          std::optional<DecodedPicture>(face(std::move(faces.back)))};
    });
}

void upload(render::Renderer& renderer, render::Material material, DecodedPicture& p) {
    const int maxSize = renderer.maxBitmapSize();
    if (p.rows && p.rows->width() <= maxSize && p.rows->height() <= maxSize) {
        renderer.setPictureInBands(material, p.rows->width(), p.rows->height(),
                                   [&p](std::uint8_t* rows, int bytesPerLine, int, int count) {
                                       image::readPictureRows(*p.rows, p.name, rows, bytesPerLine,
                                                              count);
                                   });
        return;
    }
    if (p.rows) { // larger than any texture: decoded whole and scaled down
        p.rows.reset();
        p.picture = image::decodePictureData(p.bytes, p.name, 1 << 30);
    }
    if (p.picture.width() > maxSize || p.picture.height() > maxSize) {
        p.picture = image::fitInside(p.picture, maxSize);
        p.mips = render::buildMipChain(image::pixelView(p.picture));
    }
    renderer.setPicture(material, image::pixelView(p.picture), &p.mips);
}

// A picture's own size, before it is fitted to the renderer's limit.
QSize sizeOf(const DecodedPicture& p) {
    return p.rows ? QSize(p.rows->width(), p.rows->height()) : p.picture.size();
}

// The file a one-shot writes must not be one it reads: the shot would replace the user's cover,
// picture or settings, as a batch line never may.
void checkOutputIsNoInput(const cli::Options& o) {
    if (o.output.file == "-") return;
    const std::optional<platform::FileStatus> out = platform::statusOf(o.output.file);
    if (!out || !out->regular()) return;
    const std::pair<const std::optional<std::string>*, const char*> inputs[] = {
        {&o.mainPicture, "front picture"},  {&o.sidePicture, "side picture"},
        {&o.backPicture, "back picture"},   {&o.coverPicture, "full cover"},
        {&o.settingsFile, "settings file"}, {&o.studio.environmentFile, "environment"},
        {&o.foilMask, "foil mask"},         {&o.spotGlossMask, "spot-gloss mask"},
    };
    const auto check = [&out, &o](const std::optional<std::string>& file, const std::string& what) {
        if (!file) return;
        const std::optional<platform::FileStatus> in = platform::statusOf(*file);
        if (in && in->regular() && in->identity == out->identity) {
            throw cli::UsageError("the output \"" + o.output.file + "\" is the " + what +
                                  "; the shot would replace it");
        }
    };
    for (const auto& [file, what] : inputs)
        check(*file, what);
    check(o.sceneFile, "scene");
    for (std::size_t i = 0; i < o.products.size(); ++i) {
        const engine::Shot& p = o.products[i];
        const std::string of = " of product " + std::to_string(i + 1);
        check(p.mainPicture, "front picture" + of);
        check(p.sidePicture, "side picture" + of);
        check(p.backPicture, "back picture" + of);
        check(p.coverPicture, "full cover" + of);
    }
}

// A scene's products, and a product with spot finishes, are drawn by the engine that draws a
// batch's lines, one shot of it: the same file as a manifest line of those settings, its pictures
// decoded side by side.
int runOnEngine(const cli::Options& o) {
    std::promise<engine::ShotResult> result;
    {
        // Each worker decodes a whole picture before it is fitted to its share: a few at a time
        // keep a scene of many products within one product's memory.
        const int jobs =
            o.jobs > 0 ? o.jobs
                       : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
        engine::EngineLimits limits;
        limits.maxEdge = o.maxEdge.value_or(render::kMaxViewEdge);
        limits.maxPicturePixels = image::kMaxDecodedPixels;
        // Nothing is kept for a next shot: a picture goes once its texture holds it.
        engine::BatchEngine engine(jobs, 0, nullptr, limits);
        engine::Shot shot = o;
        if (o.output.file == "-") shot.output.file.clear();
        engine.render(std::move(shot), nullptr, nullptr, nullptr,
                      [&result](engine::ShotResult r) { result.set_value(std::move(r)); });
        engine.finish();
    }
    const engine::ShotResult r = result.get_future().get();
    for (const std::string& w : r.warnings)
        std::fprintf(stderr, "veltrano-render: warning: %s\n", printable(w).c_str());
    if (!r.ok) {
        if (r.badInput) throw cli::UsageError(r.error);
        throw std::runtime_error(r.error);
    }
    if (o.output.file == "-") {
        image::writeToStandardOutput(std::vector<std::uint8_t>(r.encoded.begin(), r.encoded.end()));
    }
    return 0;
}

int run(const cli::Options& options) {
    checkOutputIsNoInput(options);
    if (!options.products.empty() || options.foilMask || options.spotGlossMask)
        return runOnEngine(options);
    cli::Options o = options;
    // Read first: a file that cannot light the shot stops the run before anything is made.
    std::optional<engine::LoadedEnvironment> environment;
    if (o.studio.physical() && o.studio.environmentFile) {
        try {
            environment = engine::loadEnvironmentFile(*o.studio.environmentFile);
        } catch (const engine::ShotError& e) {
            throw cli::UsageError(e.what());
        }
        for (const std::string& w : environment->warnings)
            std::fprintf(stderr, "veltrano-render: warning: %s\n", printable(w).c_str());
    }
    // Decoding the pictures and starting the GL driver each take a good part of a run and do
    // not depend on each other. A back picture is decoded only when given: without one the back
    // shows the front picture.
    const int edge = engine::pictureEdgeFor(o, engine::kMostPictureEdge,
                                            o.maxEdge.value_or(render::kMaxViewEdge));
    auto pictures = std::async(std::launch::async, [&o, edge] {
        if (o.coverPicture) return decodeCover(o, edge);
        DecodedPicture main = decode(o.mainPicture, builtinMainPictureImage, edge, o.pdfPage);
        DecodedPicture side = decode(o.sidePicture, builtinSidePictureImage, edge, o.pdfPage);
        std::optional<DecodedPicture> back;
        if (o.backPicture) back = decode(o.backPicture, nullptr, edge, o.pdfPage);
        return std::tuple{std::move(main), std::move(side), std::move(back)};
    });
    std::optional<render::HeadlessContext> context;
    std::optional<render::Renderer> renderer;
    try {
        context.emplace();
        renderer.emplace(render::HeadlessContext::getProcAddress);
        if (environment) renderer->setEnvironment(environment->map);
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
    auto [main, side, back] = pictures.get();
    if (o.coverPicture)
        engine::checkProportions(o.proportions.width, o.proportions.height, o.proportions.depth);
    // Said before the shot is drawn, and once: a setting that changes nothing, a picture drawn
    // anyway, but not as its file says.
    for (const std::string& n : o.notes)
        std::fprintf(stderr, "veltrano-render: warning: %s\n", printable(n).c_str());
    for (const DecodedPicture* p : {&main, &side, back ? &*back : nullptr})
        if (p)
            for (const std::string& w : p->warnings)
                std::fprintf(stderr, "veltrano-render: warning: %s\n", printable(w).c_str());
    const QSize mainSize = sizeOf(main), sideSize = sizeOf(side);
    engine::resolveAutoProportions(o, mainSize.width(), mainSize.height(), sideSize.width(),
                                   sideSize.height());
    const std::string cut = engine::takeFrontRatio(o, mainSize.width(), mainSize.height());
    if (!cut.empty()) std::fprintf(stderr, "veltrano-render: warning: %s\n", cut.c_str());
    step("to load the pictures", [&] {
        upload(*renderer, render::Material::Main, main);
        upload(*renderer, render::Material::Side, side);
        if (back) upload(*renderer, render::Material::Back, *back);
        return 0;
    });

    const int maxEdge = o.maxEdge.value_or(render::kMaxViewEdge);
    const render::PixelSize size =
        render::exportPixelSize(o.view.width, o.view.height, o.view.scale, maxEdge);
    if (size.width < 1 || size.height < 1) {
        throw cli::UsageError("--size and --scale give an image of " + std::to_string(size.width) +
                              " x " + std::to_string(size.height) +
                              " pixels; it needs at least 1 x 1");
    }
    const std::string pixels = std::to_string(size.width) + " x " + std::to_string(size.height);
    // Cleared before anything else is written to standard error, a failure's message too.
    cli::RenderProgress progress(o.progress, pixels + " pixels");
    if (engine::framingOf(o, size.width, size.height, renderer->maxBitmapSize(), maxEdge) ==
        engine::Framing::Bands) {
        // Too large to hold: rendered band by band straight into the file.
        const image::ByteProducer produce = [&](const image::ByteSink& sink) {
            step("to render an image of " + pixels + " pixels", [&] {
                engine::renderShotToPng(
                    *renderer, o, size.width, size.height, sink,
                    [&progress](double done) { progress.setDone(done); }, nullptr, maxEdge);
                return 0;
            });
        };
        if (o.output.file == "-") {
            image::writeToStandardOutput(produce);
        } else {
            image::writeFileAtomically(o.output.file, produce);
        }
        return 0;
    }
    const render::RgbaImage frame = step("to render an image of " + pixels + " pixels", [&] {
        return engine::renderShot(*renderer, o, size.width, size.height);
    });
    const engine::ShotFile file = engine::encodeShot(o, frame, maxEdge);
    if (o.output.file == "-") {
        image::writeToStandardOutput(file.bytes);
    } else {
        image::writeFileAtomically(o.output.file, file.bytes);
    }
    return 0;
}

int usageError(const std::exception& e) {
    std::fprintf(stderr,
                 "veltrano-render: %s\nTry 'veltrano-render --help' for more information.\n",
                 e.what());
    return 2;
}

// Qt's own diagnostics (a decoder's "Corrupt JPEG data ...") would stand beside our one-line
// message and say less; they are shown only when asked for.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv) {
    image::installWriteSignalHandlers();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::Options options;
    try {
        options = cli::parseOptions(args);
    } catch (const cli::UsageError& e) {
        return usageError(e);
    }
    if (options.help) {
        std::fputs(cli::usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("veltrano-render %s\n", VELTRANO_VERSION);
        return 0;
    }
    // Picture decoders other than PNG and BMP are plugins, found through the application object.
    if (!options.verbose) qInstallMessageHandler(dropMessage);
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    image::findDecoderPlugins();
    try {
        if (options.serve) return serve::run(cli::serviceSettings(options));
        return options.batch ? cli::runBatch(options) : run(options);
    } catch (const cli::UsageError& e) {
        return usageError(e);
    } catch (const serve::SettingsError& e) {
        return usageError(e);
    } catch (const engine::ViewSettingsError& e) {
        return usageError(e);
    } catch (const image::CoverMismatch& e) {
        // A cover that is not the size its book needs: the options or the file, not the program.
        return usageError(e);
    } catch (const image::CoverSettingError& e) {
        return usageError(e);
    } catch (const image::WriteError& e) {
        std::fprintf(stderr, "veltrano-render: %s\n", e.details().c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "veltrano-render: There is not enough memory for this shot\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltrano-render: %s\n", e.what());
        return 1;
    }
}
