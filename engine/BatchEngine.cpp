#include "BatchEngine.h"

#include "BuiltinImages.h"
#include "Cover.h"
#include "Decode.h"
#include "EnvironmentFiles.h"
#include "ExportSize.h"
#include "FileWrite.h"
#include "HeadlessContext.h"
#include "ImageError.h"
#include "PictureCache.h"
#include "Png.h"
#include "Process.h"
#include "RenderError.h"
#include "Renderer.h"
#include "shapes/Shapes.h"

#include <QCryptographicHash>
#include <QFile>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <variant>
#include <vector>

namespace engine {
namespace {

// What a shot's settings leave unused, and each of its scene's products', said as warnings.
std::vector<std::string> notesOf(const Shot& shot) {
    std::vector<std::string> notes = shot.notes;
    for (std::size_t i = 0; i < shot.products.size(); ++i)
        for (const std::string& n : shot.products[i].notes)
            notes.push_back("product " + std::to_string(i + 1) + ": " + n);
    return notes;
}

using Clock = std::chrono::steady_clock;

// A scene's pictures are decoded this many at a time.
constexpr std::size_t kSceneDecodeChains = 3;

// How long the renderer waits for work before it gives back the memory of its last shot.
constexpr auto kIdle = std::chrono::seconds(2);

// Shots that submit() takes beyond the pipeline before it waits: the engine then knows which
// files the lines ahead name, and keeps a decoded picture only while one of them does.
constexpr std::size_t kLookAhead = 64;
// Above this much being encoded the renderer waits: many small shots overlap freely, a large
// one's encoding does not overlap the next large render.
constexpr std::size_t kEncodingBytes = 32u << 20;

// The allocator, set for pictures of tens of megabytes that come and go; free memory stays for
// the next shot until the engine is idle, and is given back then.
bool tuneAllocator() {
    static std::once_flag once;
    std::call_once(once, platform::tuneAllocatorForLargeBlocks);
    return true;
}

// Runs tasks on a fixed set of threads, first queued first run.
class WorkerPool {
public:
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    void post(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Job {
    long long line = 0;
    Shot shot;
    Clock::time_point queued;
    std::shared_future<PicturePtr> main, side, back; // back: none without a back picture
    std::shared_future<PicturePtr> foil, spotGloss;  // none without their masks
    // A scene's products' pictures, each as main, side and back above.
    struct Pictures {
        std::shared_future<PicturePtr> main, side, back;
    };
    std::vector<Pictures> members;
    std::vector<SceneUploads> memberUploads; // given with the request, by product
    std::function<void(ShotResult)> done;    // none: a batch shot, handed on by submit and finish
    PictureBytesPtr mainUpload, sideUpload, backUpload, coverUpload;
    PictureBytesPtr environmentUpload; // stands in for the studio's environment file
    MaskUploads maskUploads;
    std::vector<std::string> warnings; // of the pictures it was drawn from
    double renderMs = 0;
    std::shared_ptr<const std::atomic<bool>> abandoned; // set when nobody awaits the result
    bool batch = false;              // from submit(): its files are kept only while claimed
    bool coverUploaded = false;      // a full cover came as bytes: its masks are cut as it is
    std::vector<std::string> claims; // the files it names, until it has rendered
};

ShotResult failureOf(const Job& job, const std::exception_ptr& e) {
    ShotResult r;
    r.line = job.line;
    r.output = job.shot.output.file;
    r.ms = msSince(job.queued);
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        r.error = "There is not enough memory for this shot";
    } catch (const image::WriteError& x) {
        r.error = x.details();
    } catch (const image::FOpenError& x) {
        r.error = x.what();
        r.badInput = true;
    } catch (const image::BitmapLoadingFailed& x) {
        r.error = x.what();
        r.badInput = true;
    } catch (const image::BitmapSavingFailed& x) { // a size the format cannot hold
        r.error = x.what();
        r.badInput = true;
    } catch (const ShotError& x) {
        r.error = x.what();
        r.badInput = true;
    } catch (const std::exception& x) {
        r.error = x.what();
    } catch (...) {
        r.error = "An unknown failure";
    }
    return r;
}

} // namespace

int sceneFitEdge(int pictures) {
    // A picture's texture with its mip levels takes 4/3 of its pixels' four bytes.
    const double share = static_cast<double>(kSceneTextureBytes) / std::max(1, pictures);
    const int edge = static_cast<int>(std::sqrt(share * 3 / 16));
    return std::clamp(edge, 256, kMostPictureEdge);
}

struct BatchEngine::State {
    bool allocatorTuned = tuneAllocator(); // first: before any engine thread allocates
    ResultHandler onResult;
    PictureCache cache;
    EnvironmentCache environments;
    EngineLimits limits;
    int limit;
    int maxSize = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> waiting; // given to render(), not yet in the pipeline
    std::deque<std::shared_ptr<Job>> toRender;
    std::deque<ShotResult> results;
    int inFlight = 0; // shots in the pipeline: pictures decoding ahead, rendering or encoding
    int encoding = 0; // frames rendered and not yet encoded
    int maxEncoding;  // frames may be large: the renderer waits rather than pile them up
    // What the frames being encoded take with their encoders, so that a large shot's render
    // and the encoding of large ones before it do not add up: the renderer waits while more
    // than kEncodingBytes are under way.
    std::size_t encodingBytes = 0;
    bool stopping = false;
    bool notTaking = false; // a batch told to stop: no shot from submit() begins any more
    std::size_t rendererHeld = 0;

    WorkerPool pool;
    std::thread renderThread;

    State(int jobs, std::size_t cacheBytes, ResultHandler handler, EngineLimits l)
        : onResult(std::move(handler)), cache(cacheBytes), limits(l), limit(2 * jobs + 2),
          maxEncoding(jobs + 1), pool(jobs) {}

    // Puts a shot into the pipeline: its pictures start decoding, and it queues for the renderer.
    void start(std::shared_ptr<Job> job) {
        if (skipAbandoned(*job)) return;
        // A line's time counts from here, as before it could wait ahead of the pipeline.
        if (job->batch) job->queued = Clock::now();
        const int edge = pictureEdgeFor(job->shot, kMostPictureEdge, limits.maxEdge);
        if (!job->shot.products.empty()) {
            startScene(*job, edge);
        } else if (job->shot.coverPicture || job->coverUpload) {
            job->coverUploaded = job->coverUpload != nullptr;
            // One decode gives the three faces, which come with the front.
            job->main =
                loadAhead(job->shot.coverPicture, std::move(job->coverUpload),
                          render::Material::Main, job->batch, edge, job->shot.pdfPage, &job->shot);
        } else {
            job->main = loadAhead(job->shot.mainPicture, std::move(job->mainUpload),
                                  render::Material::Main, job->batch, edge, job->shot.pdfPage);
            job->side = loadAhead(job->shot.sidePicture, std::move(job->sideUpload),
                                  render::Material::Side, job->batch, edge, job->shot.pdfPage);
        }
        // Without a back picture the back shows the front's: nothing more is decoded.
        if (job->shot.products.empty() && !job->shot.coverPicture &&
            (job->shot.backPicture || job->backUpload)) {
            job->back = loadAhead(job->shot.backPicture, std::move(job->backUpload),
                                  render::Material::Back, job->batch, edge, job->shot.pdfPage);
        }
        startMasks(*job, edge);
        {
            const std::lock_guard lock(mutex);
            toRender.push_back(std::move(job));
        }
        changed.notify_all();
    }

    // A mask is decoded as the front picture is, and with a full cover cut as the cover is,
    // keeping only its front; only a physical look shows it.
    void startMasks(Job& job, int edge) {
        const Shot& shot = job.shot;
        if (!shot.products.empty() || !shot.studio.physical()) return;
        const Shot* cover = shot.coverPicture || job.coverUploaded ? &shot : nullptr;
        if (shot.foilMask || job.maskUploads.foil) {
            job.foil = loadAhead(shot.foilMask, std::move(job.maskUploads.foil),
                                 render::Material::Foil, job.batch, edge, shot.pdfPage, cover);
        }
        if (shot.spotGlossMask || job.maskUploads.spotGloss) {
            job.spotGloss =
                loadAhead(shot.spotGlossMask, std::move(job.maskUploads.spotGloss),
                          render::Material::SpotGloss, job.batch, edge, shot.pdfPage, cover);
        }
    }

    // Each product's pictures, fitted within a share of what one product's may take: a set of
    // many products has as many pictures, each shown the smaller.
    void startScene(Job& job, int edge) {
        int pictures = 0;
        for (const Shot& p : job.shot.products)
            pictures += p.coverPicture ? 3 : 2 + (p.backPicture ? 1 : 0);
        // No face of a set is larger in the file than the set, which the view holds.
        const int fit = std::min(sceneFitEdge(pictures), edge);
        // Each decode holds its picture whole before it is fitted to its share: a few chains of
        // them, one after the other, keep a scene of many products within one product's memory.
        std::vector<std::vector<std::function<void()>>> chains(kSceneDecodeChains);
        std::size_t next = 0;
        const auto chain = [&chains, &next] { return &chains[next++ % chains.size()]; };
        job.memberUploads.resize(job.shot.products.size());
        for (std::size_t i = 0; i < job.shot.products.size(); ++i) {
            const Shot& p = job.shot.products[i];
            SceneUploads& up = job.memberUploads[i];
            Job::Pictures got;
            const int drawnEdge = fit;
            if (p.coverPicture || up.cover) {
                got.main = loadAhead(p.coverPicture, std::move(up.cover), render::Material::Main,
                                     job.batch, drawnEdge, p.pdfPage, &p, fit, chain());
            } else {
                got.main = loadAhead(p.mainPicture, std::move(up.main), render::Material::Main,
                                     job.batch, drawnEdge, p.pdfPage, nullptr, fit, chain());
                got.side = loadAhead(p.sidePicture, std::move(up.side), render::Material::Side,
                                     job.batch, drawnEdge, p.pdfPage, nullptr, fit, chain());
                if (p.backPicture || up.back)
                    got.back = loadAhead(p.backPicture, std::move(up.back), render::Material::Back,
                                         job.batch, drawnEdge, p.pdfPage, nullptr, fit, chain());
            }
            job.members.push_back(std::move(got));
        }
        for (auto& tasks : chains) {
            if (tasks.empty()) continue;
            pool.post([tasks = std::move(tasks)] {
                for (const auto& task : tasks)
                    task();
            });
        }
    }

    // A shot whose requester has gone is neither decoded nor rendered: it ends at once.
    bool skipAbandoned(Job& job) {
        if (!job.abandoned || !job.abandoned->load()) return false;
        ShotResult r;
        r.line = job.line;
        r.error = "the client has gone";
        r.ms = msSince(job.queued);
        finished(job, std::move(r));
        return true;
    }

    // The waiting shots that fit into the pipeline now; they count as in flight from here.
    std::vector<std::shared_ptr<Job>> admitWaiting() {
        std::vector<std::shared_ptr<Job>> admitted;
        while (inFlight < limit && !waiting.empty()) {
            ++inFlight;
            admitted.push_back(std::move(waiting.front()));
            waiting.pop_front();
        }
        return admitted;
    }

    // A batch shot's files stay decoded from its submission until it has rendered, so that a
    // cover named by several lines ahead is decoded once.
    void claimFiles(Job& job) {
        const auto claimOf = [&](const Shot& shot) {
            for (const auto* file : {&shot.mainPicture, &shot.sidePicture, &shot.backPicture,
                                     &shot.coverPicture, &shot.foilMask, &shot.spotGlossMask}) {
                if (!*file) continue;
                cache.claim(**file);
                job.claims.push_back(**file);
            }
        };
        claimOf(job.shot);
        for (const Shot& p : job.shot.products)
            claimOf(p);
    }

    void endClaims(Job& job) {
        for (const std::string& name : job.claims)
            cache.release(name);
        job.claims.clear();
    }

    void finished(Job& job, ShotResult r) {
        endClaims(job);
        if (job.done) job.done(std::move(r));
        std::vector<std::shared_ptr<Job>> admitted;
        {
            const std::lock_guard lock(mutex);
            if (!job.done) results.push_back(std::move(r));
            --inFlight;
            admitted = admitWaiting();
        }
        changed.notify_all();
        for (auto& next : admitted)
            start(std::move(next));
    }

    void fail(Job& job, const std::exception_ptr& e) { finished(job, failureOf(job, e)); }

    // Decoded as a one-shot run decodes it: whole, then fitted to the renderer's limit (fit,
    // when smaller: a scene's share).
    PicturePtr decoded(const QByteArray& bytes, const QString& name, int edge, int page, int fit) {
        auto p = std::make_shared<Picture>();
        p->image = image::decodePictureData(bytes, name, 1 << 30, limits.maxPicturePixels,
                                            &p->warnings, edge, page);
        fitted(*p, fit);
        return p;
    }

    void fitted(Picture& p, int fit = 0) const {
        p.source = p.image.size();
        const int most = fit > 0 ? std::min(fit, maxSize) : maxSize;
        if (p.image.width() > most || p.image.height() > most) {
            p.image = image::fitInside(p.image, most);
        }
        p.mips = render::buildMipChain(image::pixelView(p.image));
    }

    // A full cover's three faces, as a front that holds the spine and the back.
    PicturePtr decodedCover(const QByteArray& bytes, const QString& name, int edge,
                            const Shot& shot, int fit, bool frontOnly = false) {
        image::CoverFaces faces;
        try {
            faces = image::loadCover(bytes, name, shot.coverLayout, shot.pdfPage, edge,
                                     limits.maxPicturePixels, shot.coverLabels);
        } catch (const image::CoverMismatch& e) {
            throw ShotError(name.toStdString() + ": " + e.what());
        } catch (const image::CoverSettingError& e) {
            throw ShotError(e.what());
        }
        const auto face = [this, fit](QImage image) {
            auto p = std::make_shared<Picture>();
            p->image = std::move(image);
            fitted(*p, fit);
            return p;
        };
        auto front = face(std::move(faces.front));
        if (frontOnly) {
            front->warnings = std::move(faces.warnings);
            return front;
        }
        front->coverSpine = face(std::move(faces.spine));
        front->coverBack = face(std::move(faces.back));
        front->coverWidth = faces.cut.width;
        front->coverHeight = faces.cut.height;
        front->coverDepth = faces.cut.depth;
        front->warnings = std::move(faces.warnings);
        return front;
    }

    // What a cover's key adds: the cut depends on all of these.
    static std::string coverKey(const Shot& shot) {
        const image::CoverLayout& l = shot.coverLayout;
        std::string k = "\ncover " + std::to_string(l.trim.width) + 'x' +
                        std::to_string(l.trim.height) + ' ' +
                        std::to_string(static_cast<int>(l.trim.unit));
        if (l.bleed)
            k += " bleed " + std::to_string(l.bleed->value) + ' ' +
                 std::to_string(static_cast<int>(l.bleed->unit));
        if (const auto* w = std::get_if<image::Length>(&l.spine))
            k += " spine " + std::to_string(w->value) + ' ' +
                 std::to_string(static_cast<int>(w->unit));
        if (const auto* pages = std::get_if<image::PageSpine>(&l.spine))
            k += " pages " + std::to_string(pages->pages) + ' ' +
                 std::to_string(static_cast<int>(pages->paper));
        k += " binding " + std::to_string(static_cast<int>(l.binding));
        return k;
    }

    // A picture for material: its upload, else its file, else (the front and the side only) the
    // built-in one.
    // A vector picture is drawn for the edge the shot needs and a PDF's page: both are in its
    // key (a picture that is not drawn decodes the same whatever they are).
    PicturePtr load(const std::optional<std::string>& file, const PictureBytesPtr& upload,
                    render::Material material, bool claimed, int edge, int page, const Shot* cover,
                    int fit) {
        // A mask cut from a full cover keeps only its front: not the cover of the same file.
        const bool mask =
            material == render::Material::Foil || material == render::Material::SpotGloss;
        const std::string drawn = "\nedge " + std::to_string(edge) + " page " +
                                  std::to_string(page) + (cover ? coverKey(*cover) : "") +
                                  (cover && mask ? " front" : "") +
                                  (fit > 0 ? " fit " + std::to_string(fit) : "");
        const auto make = [&](const QByteArray& bytes, const QString& name) {
            return cover ? decodedCover(bytes, name, edge, *cover, fit, mask)
                         : decoded(bytes, name, edge, page, fit);
        };
        if (upload) {
            // Keyed by content: a page that sends the same cover with every pose decodes it once.
            const QByteArray digest =
                QCryptographicHash::hash(upload->bytes, QCryptographicHash::Sha256);
            // ... under its part's name, which its warnings carry.
            return cache.get(
                "\nupload\n" + upload->name + '\n' + digest.toHex().toStdString() + drawn, {},
                [&] { return make(upload->bytes, QString::fromStdString(upload->name)); });
        }
        if (!file) {
            const bool main = material == render::Material::Main;
            const std::string key = main ? "\nbuilt-in main" : "\nbuilt-in side";
            return cache.get(
                key + (fit > 0 ? " fit " + std::to_string(fit) : ""), {}, [this, main, fit] {
                    auto p = std::make_shared<Picture>();
                    p->image = main ? builtinMainPictureImage() : builtinSidePictureImage();
                    fitted(*p, fit);
                    return p;
                });
        }
        // A request's file is kept as a recent picture: the next request may name it again.
        return cache.get(PictureCache::keyOf(*file) + drawn, claimed ? *file : std::string(), [&] {
            const QString name = QFile::decodeName(file->c_str());
            return make(image::readPictureFile(*file), name);
        });
    }

    // A picture decoded on a worker: queued at once, or (chain) added to a list that one worker
    // runs in turn.
    std::shared_future<PicturePtr> loadAhead(const std::optional<std::string>& file,
                                             PictureBytesPtr upload, render::Material material,
                                             bool claimed, int edge, int page,
                                             const Shot* cover = nullptr, int fit = 0,
                                             std::vector<std::function<void()>>* chain = nullptr) {
        auto promise = std::make_shared<std::promise<PicturePtr>>();
        std::shared_future<PicturePtr> future = promise->get_future().share();
        std::optional<Shot> coverShot;
        if (cover) {
            coverShot = *cover;
            coverShot->products.clear();
        }
        std::function<void()> task = [this, promise, file, upload = std::move(upload), material,
                                      claimed, edge, page, coverShot = std::move(coverShot), fit] {
            try {
                promise->set_value(load(file, upload, material, claimed, edge, page,
                                        coverShot ? &*coverShot : nullptr, fit));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
        if (chain) {
            chain->push_back(std::move(task));
        } else {
            pool.post(std::move(task));
        }
        return future;
    }

    void encodeAndWrite(std::shared_ptr<Job> job, std::shared_ptr<render::RgbaImage> frame) {
        // The frame and the crop cut from it, and for WebP an encoder several times its size.
        const std::size_t bytes =
            frame->rgba.size() * (formatOf(job->shot) == Format::Webp ? 8 : 2);
        {
            const std::lock_guard lock(mutex);
            ++encoding;
            encodingBytes += bytes;
        }
        pool.post([this, job, frame, bytes]() mutable {
            const auto encoded = [this, &frame, bytes] {
                frame.reset();
                {
                    const std::lock_guard lock(mutex);
                    --encoding;
                    encodingBytes -= bytes;
                }
                changed.notify_all();
            };
            try {
                const auto started = Clock::now();
                ShotResult r;
                r.line = job->line;
                r.output = job->shot.output.file;
                r.ok = true;
                ShotFile file = encodeShot(job->shot, *frame, limits.maxEdge);
                r.crop = file.crop;
                r.thumbnail = std::move(file.thumbnail);
                r.warnings = job->warnings;
                deliver(job->shot, r, [&file](const image::ByteSink& sink) {
                    sink(file.bytes.data(), file.bytes.size());
                });
                r.encodeMs = msSince(started);
                r.renderMs = job->renderMs;
                r.ms = msSince(job->queued);
                encoded();
                finished(*job, std::move(r));
            } catch (...) {
                if (frame) encoded();
                fail(*job, std::current_exception());
            }
        });
    }

    // A shot's file goes to its output, or, without one, into the result.
    static void deliver(const Shot& shot, ShotResult& r, const image::ByteProducer& produce) {
        if (shot.output.file.empty()) {
            produce([&r](const std::uint8_t* data, std::size_t n) {
                r.encoded.append(reinterpret_cast<const char*>(data), n);
            });
        } else {
            image::writeFileAtomically(shot.output.file, produce);
        }
    }

    ShotResult streamed(render::Renderer& renderer, const Job& job, render::PixelSize size) {
        const auto started = Clock::now();
        ShotResult r;
        r.line = job.line;
        r.output = job.shot.output.file;
        deliver(job.shot, r, [&](const image::ByteSink& sink) {
            r.crop = renderShotToPng(renderer, job.shot, size.width, size.height, sink, {},
                                     &r.thumbnail, limits.maxEdge);
        });
        r.ok = true;
        r.warnings = job.warnings;
        r.renderMs = msSince(started); // rendering and encoding overlap: the whole
        r.ms = msSince(job.queued);
        return r;
    }

    void renderLoop(std::promise<int>& started) {
        std::optional<render::HeadlessContext> context;
        std::optional<render::Renderer> renderer;
        try {
            context.emplace();
            renderer.emplace(render::HeadlessContext::getProcAddress);
            started.set_value(renderer->maxBitmapSize());
        } catch (...) {
            started.set_exception(std::current_exception());
            return;
        }
        // Which pictures the textures show, three a product; weak, so that the renderer alone
        // keeps no decoded picture alive once the cache has let it go.
        shown.assign(static_cast<std::size_t>(3 * render::kMostProducts), {});
        masksShown = {};
        productsShown = 1;
        bool idleWork = false; // memory to give back once nothing has come for a while
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                const auto ready = [this] {
                    return stopping || (!toRender.empty() && encoding < maxEncoding &&
                                        encodingBytes <= kEncodingBytes);
                };
                if (idleWork && !changed.wait_for(lock, kIdle, ready)) {
                    // A service between bursts: whatever a past shot left (its pictures, decoded
                    // and as textures, its render targets, the pages its frames took) goes back
                    // to the system, not kept for a next one that may never come.
                    lock.unlock();
                    renderer->releaseRenderTargets();
                    renderer->releasePictures();
                    for (auto& s : shown)
                        s.reset();
                    masksShown = {};
                    productsShown = 1;
                    cache.dropUnclaimed();
                    platform::giveBackFreeMemory();
                    publishHeld(*renderer);
                    idleWork = false;
                    continue;
                }
                changed.wait(lock, ready);
                if (toRender.empty()) return;
                job = toRender.front();
                toRender.pop_front();
            }
            if (skipAbandoned(*job)) continue;
            try {
                lightWithOwnEnvironment(*renderer, *job);
                if (job->shot.products.empty()) {
                    if (productsShown != 1) {
                        renderer->keepProducts(1);
                        for (std::size_t i = 3; i < shown.size(); ++i)
                            shown[i].reset();
                        productsShown = 1;
                    }
                    showProduct(*renderer, *job, job->shot, 0, job->main, job->side, job->back);
                } else {
                    const int n = static_cast<int>(job->shot.products.size());
                    if (productsShown != n) {
                        renderer->keepProducts(n);
                        for (std::size_t i = static_cast<std::size_t>(3 * n); i < shown.size(); ++i)
                            shown[i].reset();
                        productsShown = n;
                    }
                    for (int i = 0; i < n; ++i) {
                        Job::Pictures& got = job->members[static_cast<std::size_t>(i)];
                        showProduct(*renderer, *job,
                                    job->shot.products[static_cast<std::size_t>(i)], i, got.main,
                                    got.side, got.back, "product " + std::to_string(i + 1));
                    }
                }
                showMasks(*renderer, *job);
                idleWork = true; // an upload may have begun
                // The textures hold the pictures now: the shot no longer needs them decoded.
                job->foil = {};
                job->spotGloss = {};
                job->main = {};
                job->side = {};
                job->back = {};
                job->members.clear();
                endClaims(*job);
                const render::PixelSize size =
                    render::exportPixelSize(job->shot.view.width, job->shot.view.height,
                                            job->shot.view.scale, limits.maxEdge);
                if (size.width < 1 || size.height < 1) {
                    throw ShotError("size and scale give an image of " +
                                    std::to_string(size.width) + " x " +
                                    std::to_string(size.height) + " pixels");
                }
                const auto started = Clock::now();
                if (framingOf(job->shot, size.width, size.height, renderer->maxBitmapSize(),
                              limits.maxEdge) == Framing::Bands) {
                    // Too large to hold: rendered and encoded band by band, here.
                    finished(*job, streamed(*renderer, *job, size));
                    publishHeld(*renderer);
                    continue;
                }
                auto frame = std::make_shared<render::RgbaImage>(
                    renderShot(*renderer, job->shot, size.width, size.height));
                job->renderMs = msSince(started);
                publishHeld(*renderer);
                encodeAndWrite(job, std::move(frame));
            } catch (...) {
                publishHeld(*renderer);
                fail(*job, std::current_exception());
            }
        }
    }

    // A physical look in an environment file: its map, read once for the shots that share it.
    void lightWithOwnEnvironment(render::Renderer& renderer, Job& job) {
        const scene::Studio& studio = job.shot.studio;
        if (!studio.physical() || !studio.environmentFile) return;
        const LoadedEnvironment env =
            job.environmentUpload
                ? environments.bytes(job.environmentUpload->bytes, job.environmentUpload->name)
                : environments.file(*studio.environmentFile);
        renderer.setEnvironment(env.map);
        job.warnings.insert(job.warnings.end(), env.warnings.begin(), env.warnings.end());
    }

    // The render thread's: which pictures its textures show, and for how many products.
    std::vector<std::weak_ptr<const Picture>> shown;
    int productsShown = 1;
    // The masks the first product's textures show; a texture holds one until it is cleared,
    // whether the picture it came from is still had or not.
    struct MaskShown {
        std::weak_ptr<const Picture> picture;
        bool held = false;
    };
    std::array<MaskShown, 2> masksShown{};

    // Puts the shot's masks on the first product's textures, and clears those it has none for:
    // a shot without them is drawn as it always was.
    void showMasks(render::Renderer& renderer, Job& job) {
        const std::pair<std::shared_future<PicturePtr>*, render::Material> masks[2] = {
            {&job.foil, render::Material::Foil}, {&job.spotGloss, render::Material::SpotGloss}};
        for (std::size_t i = 0; i < 2; ++i) {
            MaskShown& slot = masksShown[i];
            const auto& [future, material] = masks[i];
            if (!future->valid()) {
                if (slot.held) renderer.clearPicture(material);
                slot = {};
                continue;
            }
            const PicturePtr p = future->get();
            for (const std::string& w : p->warnings)
                job.warnings.push_back(w);
            if (slot.held && slot.picture.lock() == p) continue;
            // A failed upload may leave the texture as it was: thought held, shown by none.
            slot = {{}, true};
            renderer.setPicture(material, image::pixelView(p->image), &p->mips);
            slot = {p, true};
        }
    }

    // Puts a product's pictures on its textures (those it shows already stay), after its
    // proportions are had from its cover or its pictures; its pictures' warnings go with the
    // shot. Throws what decoding them threw.
    void showProduct(render::Renderer& renderer, Job& job, Shot& product, int index,
                     const std::shared_future<PicturePtr>& main,
                     const std::shared_future<PicturePtr>& side,
                     const std::shared_future<PicturePtr>& back, const std::string& member = {}) {
        // A scene's product says which it is and which of its pictures failed, as every other
        // fault of a scene does.
        const auto take = [&](const std::shared_future<PicturePtr>& picture, const char* key) {
            if (member.empty()) return picture.get();
            const std::string named = member + " \"" + key + "\": ";
            try {
                return picture.get();
            } catch (const image::FOpenError& e) {
                throw image::FOpenError(named + e.what());
            } catch (const image::BitmapLoadingFailed& e) {
                throw image::BitmapLoadingFailed(named + e.what());
            } catch (const image::ImageError& e) {
                throw image::ImageError(named + e.what());
            } catch (const ShotError& e) {
                throw ShotError(named + e.what());
            }
        };
        const PicturePtr front = take(main, product.coverPicture ? "cover" : "main");
        const PicturePtr pictures[3] = {front,
                                        front->coverSpine ? front->coverSpine : take(side, "side"),
                                        front->coverBack ? front->coverBack
                                        : back.valid()   ? take(back, "back")
                                                         : nullptr};
        const render::Material materials[3] = {render::Material::Main, render::Material::Side,
                                               render::Material::Back};
        if (front->coverSpine) {
            product.proportions = {false, front->coverWidth, front->coverHeight, front->coverDepth};
            checkProportions(front->coverWidth, front->coverHeight, front->coverDepth);
        }
        resolveAutoProportions(product, pictures[0]->source.width(), pictures[0]->source.height(),
                               pictures[1]->source.width(), pictures[1]->source.height());
        const std::string cut =
            takeFrontRatio(product, pictures[0]->source.width(), pictures[0]->source.height());
        const std::string of = member.empty() ? std::string() : member + ": ";
        if (!cut.empty()) job.warnings.push_back(of + cut);
        for (const PicturePtr& p : pictures)
            if (p)
                for (const std::string& w : p->warnings)
                    job.warnings.push_back(of + w);
        for (int i = 0; i < 3; ++i) {
            // Without a back picture the back's texture is not drawn: whatever it holds stays.
            std::weak_ptr<const Picture>& slot = shown[static_cast<std::size_t>(3 * index + i)];
            if (!pictures[i] || slot.lock() == pictures[i]) continue;
            slot.reset(); // a failed upload leaves nothing thought shown
            renderer.setPicture(materials[i], image::pixelView(pictures[i]->image),
                                &pictures[i]->mips, index);
            slot = pictures[i];
        }
    }

    // What the renderer keeps, for usage(); it is asked on its own thread only.
    void publishHeld(const render::Renderer& renderer) {
        const std::size_t bytes = renderer.heldBytes();
        const std::lock_guard lock(mutex);
        rendererHeld = bytes;
    }

    void handOnResults(std::unique_lock<std::mutex>& lock) {
        while (!results.empty()) {
            ShotResult r = std::move(results.front());
            results.pop_front();
            lock.unlock();
            if (onResult) onResult(r);
            lock.lock();
        }
    }
};

BatchEngine::BatchEngine(int jobs, std::size_t cacheBytes, ResultHandler onResult,
                         EngineLimits limits)
    : d(std::make_unique<State>(std::max(1, jobs), cacheBytes, std::move(onResult), limits)) {
    std::promise<int> started;
    std::future<int> maxSize = started.get_future();
    d->renderThread = std::thread([this, &started] { d->renderLoop(started); });
    try {
        d->maxSize = maxSize.get();
    } catch (...) {
        d->renderThread.join();
        throw;
    }
}

BatchEngine::~BatchEngine() {
    finish();
    {
        const std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    d->renderThread.join();
}

void BatchEngine::submit(long long line, Shot shot) {
    std::unique_lock lock(d->mutex);
    for (;;) {
        d->handOnResults(lock);
        if (d->notTaking) return;
        if (d->waiting.size() < kLookAhead) break;
        d->changed.wait(lock, [this] {
            return d->waiting.size() < kLookAhead || !d->results.empty() || d->notTaking;
        });
    }
    lock.unlock();

    auto job = std::make_shared<Job>();
    job->line = line;
    job->shot = std::move(shot);
    job->warnings = notesOf(job->shot);
    job->batch = true;
    d->claimFiles(*job);
    lock.lock();
    d->waiting.push_back(std::move(job));
    std::vector<std::shared_ptr<Job>> admitted = d->admitWaiting();
    lock.unlock();
    for (auto& next : admitted)
        d->start(std::move(next));
}

std::size_t BatchEngine::stopTaking() {
    std::deque<std::shared_ptr<Job>> dropped;
    {
        const std::lock_guard lock(d->mutex);
        d->notTaking = true;
        std::deque<std::shared_ptr<Job>> kept;
        for (auto& job : d->waiting)
            (job->batch ? dropped : kept).push_back(std::move(job));
        d->waiting.swap(kept);
        // Those in the pipeline that the renderer has not taken yet leave it: their decoding
        // may go on, but nothing waits for it.
        kept.clear();
        for (auto& job : d->toRender) {
            if (job->batch) {
                --d->inFlight;
                dropped.push_back(std::move(job));
            } else {
                kept.push_back(std::move(job));
            }
        }
        d->toRender.swap(kept);
    }
    for (auto& job : dropped)
        d->endClaims(*job);
    d->changed.notify_all();
    return dropped.size();
}

void BatchEngine::render(Shot shot, PictureBytesPtr main, PictureBytesPtr side,
                         PictureBytesPtr back, std::function<void(ShotResult)> done,
                         std::shared_ptr<const std::atomic<bool>> abandoned, PictureBytesPtr cover,
                         std::vector<SceneUploads> sceneUploads, PictureBytesPtr environment,
                         MaskUploads masks) {
    auto job = std::make_shared<Job>();
    job->abandoned = std::move(abandoned);
    job->queued = Clock::now();
    job->shot = std::move(shot);
    job->warnings = notesOf(job->shot);
    job->mainUpload = std::move(main);
    job->sideUpload = std::move(side);
    // An uploaded back stands in for a back file, as the others do for theirs.
    if (back) job->shot.product.ownBack = true;
    job->backUpload = std::move(back);
    job->coverUpload = std::move(cover);
    job->environmentUpload = std::move(environment);
    job->maskUploads = std::move(masks);
    for (std::size_t i = 0; i < sceneUploads.size() && i < job->shot.products.size(); ++i)
        if (sceneUploads[i].back) job->shot.products[i].product.ownBack = true;
    job->memberUploads = std::move(sceneUploads);
    job->done = std::move(done);
    std::vector<std::shared_ptr<Job>> admitted;
    {
        const std::lock_guard lock(d->mutex);
        d->waiting.push_back(std::move(job));
        admitted = d->admitWaiting();
    }
    for (auto& next : admitted)
        d->start(std::move(next));
}

int BatchEngine::maxBitmapSize() const {
    return d->maxSize;
}

BatchEngine::Usage BatchEngine::usage() const {
    Usage u;
    u.pictureBytes = d->cache.bytesHeld();
    u.decodes = d->cache.makes();
    const std::lock_guard lock(d->mutex);
    u.rendererBytes = d->rendererHeld;
    return u;
}

void BatchEngine::finish() {
    std::unique_lock lock(d->mutex);
    for (;;) {
        d->handOnResults(lock);
        if (d->inFlight == 0 && d->waiting.empty()) break;
        d->changed.wait(lock, [this] {
            return !d->results.empty() || (d->inFlight == 0 && d->waiting.empty());
        });
    }
    d->handOnResults(lock);
}

} // namespace engine
