#pragma once

#include "Shot.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct ShotResult {
    long long line = 0;
    std::string output;
    bool ok = false;
    std::string error;     // the user's words, when not ok
    bool badInput = false; // the failure lies in the shot's pictures or settings
    double ms = 0;         // from queued to written
    double renderMs = 0, encodeMs = 0;
    std::string encoded;               // the file, for a shot without an output file
    std::optional<image::Crop> crop;   // where a trimmed shot was cut from its view
    render::RgbaImage thumbnail;       // of the file, when the shot asks for one
    std::vector<std::string> warnings; // of its pictures, for the user: drawn all the same
};

// A picture sent as bytes (an upload) instead of named by a file; name stands for it in
// messages.
struct PictureBytes {
    std::string name;
    QByteArray bytes;
};
using PictureBytesPtr = std::shared_ptr<const PictureBytes>;

// A scene's product's pictures sent as bytes, standing in for its files.
struct SceneUploads {
    PictureBytesPtr main, side, back, cover;
};

// A product's spot-finish masks sent as bytes, standing in for its files (Shot::foilMask).
struct MaskUploads {
    PictureBytesPtr foil, spotGloss;
};

// A scene's pictures are fitted to at most this many pixels a side, fewer the more there are,
// so that all of them with their mip levels take at most kSceneTextureBytes as textures.
constexpr std::size_t kSceneTextureBytes = 96u << 20;
int sceneFitEdge(int pictures);

struct EngineLimits {
    long long maxPicturePixels = 256ll << 20; // pictures above are refused before decoding
    int maxEdge = 32768; // images are scaled down to fit this many pixels a side
};

// The warm renderer for many shots. One render thread owns the GL context and the renderer; a
// pool of workers decodes the pictures of the shots ahead (through a bounded picture cache) and
// encodes and writes the finished frames, so decoding, rendering and encoding overlap. At most a
// few shots are in flight, so memory does not grow with the number of shots. Each file is
// byte-identical to what a one-shot veltrano-render writes for the same settings.
class BatchEngine {
public:
    using ResultHandler = std::function<void(const ShotResult&)>;

    // Starts the render thread and its GL context; throws render::RenderError when there is
    // none. jobs: worker threads (at least 1); cacheBytes: the picture cache's bound. The first
    // engine sets the process's allocator (glibc's mallopt: one arena, fixed thresholds) so
    // that what an idle engine gives back leaves the process; see BatchEngine.cpp.
    BatchEngine(int jobs, std::size_t cacheBytes, ResultHandler onResult, EngineLimits limits = {});
    // Finishes the shots in flight.
    ~BatchEngine();
    BatchEngine(const BatchEngine&) = delete;
    BatchEngine& operator=(const BatchEngine&) = delete;

    // Queues a shot, waiting while the pipeline and the look-ahead of shots behind it (64) are
    // full. Results of the shots that have ended meanwhile go to the handler on this thread,
    // here and in finish(), in the order they end. A file that the shots queued here name stays
    // decoded until the last of them has rendered, and no longer.
    void submit(long long line, Shot shot);
    // Waits for every queued shot and hands on its result.
    void finish();
    // For a batch told to stop, from any thread: the shots from submit() that have not begun to
    // render are forgotten, as if never queued (their pictures may still be decoding), and
    // submit() takes no more; shots being drawn or encoded finish. finish() then returns once
    // those have ended. Answers how many were forgotten.
    std::size_t stopTaking();

    // Queues a shot without waiting; done gets the result on an engine thread. The shot enters
    // the pipeline (and its pictures are decoded) only when there is room in it, as with
    // submit(), so shots queued here hold no more than their request until then. Pictures given
    // here stand in for the shot's files. A shot without an output file keeps its PNG in the
    // result. Once abandoned is set, the shot is no longer decoded or rendered: it ends with an
    // error at its next step. A back picture (given as bytes or as the shot's file) is decoded
    // only when there is one; "box auto" takes its proportions from the decoded front and side.
    // A full cover (given as bytes or as the shot's file) stands in for all three pictures.
    // A scene's products' uploads (by product, as many as shot.products or none) stand in for
    // their files likewise. An environment given here (a Radiance HDR or OpenEXR file's bytes)
    // stands in for the studio's environment file, and masks given here for the shot's masks'
    // files.
    void render(Shot shot, PictureBytesPtr main, PictureBytesPtr side, PictureBytesPtr back,
                std::function<void(ShotResult)> done,
                std::shared_ptr<const std::atomic<bool>> abandoned = nullptr,
                PictureBytesPtr cover = nullptr, std::vector<SceneUploads> sceneUploads = {},
                PictureBytesPtr environment = nullptr, MaskUploads masks = {});

    // The largest image edge the renderer makes; larger sizes are scaled down to fit.
    int maxBitmapSize() const;

    // What the engine keeps between shots: decoded pictures (uploads and built-in pictures
    // stay for the requests that follow) and the renderer's textures and images. Once the
    // engine has had no work for 2 s, only what queued shots need is left.
    struct Usage {
        std::size_t pictureBytes = 0;
        std::size_t rendererBytes = 0;
        long long decodes = 0; // pictures decoded since the engine started
    };
    Usage usage() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace engine
