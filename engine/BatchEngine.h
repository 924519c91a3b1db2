#pragma once

#include "Shot.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace engine {

struct ShotResult {
    long long line = 0;
    std::string output;
    bool ok = false;
    std::string error; // the user's words, when not ok
    double ms = 0;     // from queued to written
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
    // none. jobs: worker threads (at least 1); cacheBytes: the picture cache's bound.
    BatchEngine(int jobs, std::size_t cacheBytes, ResultHandler onResult);
    // Finishes the shots in flight.
    ~BatchEngine();
    BatchEngine(const BatchEngine&) = delete;
    BatchEngine& operator=(const BatchEngine&) = delete;

    // Queues a shot, waiting while the pipeline is full. Results of the shots that have ended
    // meanwhile go to the handler on this thread, here and in finish(), in the order they end.
    void submit(long long line, Shot shot);
    // Waits for every queued shot and hands on its result.
    void finish();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace engine
