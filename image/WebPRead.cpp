#include "WebPRead.h"

#include "ImageError.h"
#include "LoadFailure.h"
#include "RowReaders.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdint>
#include <memory>
#include <new>

namespace image {
namespace {

struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The file's chunks, with what its header says of the picture. The bytes must outlive it: the
// demuxer reads them where they are.
struct Container {
    std::unique_ptr<WebPDemuxer, DemuxFree> demux; // null: the file is damaged or cut short
    QSize stored;                                  // the canvas, as the file stores it
    int orientation = 1;
};

WebPData dataOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<size_t>(bytes.size())};
}

// The size comes from the header alone, so that a picture too large to decode is refused for
// its size even when the rest of it is missing.
Container openContainer(const QByteArray& bytes, const QString& name) {
    const WebPData data = dataOf(bytes);
    WebPBitstreamFeatures features;
    if (!looksLikeWebp(bytes) ||
        WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK || features.width <= 0 ||
        features.height <= 0) {
        loadingFailed(name);
    }
    Container c;
    c.stored = QSize(features.width, features.height);
    c.demux.reset(WebPDemux(&data));
    if (!c.demux) return c;
    WebPDemuxer* demux = c.demux.get();
    if (WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH) != std::uint32_t(features.width) ||
        WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT) != std::uint32_t(features.height) ||
        WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) < 1) {
        c.demux.reset();
        return c;
    }
    // As browsers do, a chunk counts only where the header declares it.
    const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        c.orientation = exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return c;
}

QSize upright(QSize stored, int orientation) {
    return orientation >= 5 ? stored.transposed() : stored;
}

QByteArray iccProfileOf(WebPDemuxer* demux) {
    QByteArray profile;
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) &&
        WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        profile = QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes),
                             static_cast<qsizetype>(chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return profile;
}

struct FrameRelease {
    void operator()(WebPIterator* i) const { WebPDemuxReleaseIterator(i); }
};

// The first frame, decoded where it lies on the canvas; a still picture is one frame that covers
// it all. Composing it over the empty canvas leaves its own pixels, blended or not.
void decodeFirstFrame(WebPDemuxer* demux, QImage& canvas, const QString& name) {
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) loadingFailed(name);
    const std::unique_ptr<WebPIterator, FrameRelease> release(&frame);
    WebPBitstreamFeatures features;
    if (!frame.complete || frame.x_offset < 0 || frame.y_offset < 0 ||
        WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK ||
        features.width != frame.width || features.height != frame.height || frame.width <= 0 ||
        frame.height <= 0 || frame.x_offset + frame.width > canvas.width() ||
        frame.y_offset + frame.height > canvas.height()) {
        loadingFailed(name);
    }
    if (frame.width != canvas.width() || frame.height != canvas.height()) canvas.fill(0);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) loadingFailed(name);
    // libwebp's default options (fancy upsampling, no dithering): the pixels dwebp and Qt's
    // plugin give.
    const qsizetype start = qsizetype(frame.y_offset) * canvas.bytesPerLine() + frame.x_offset * 4;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = canvas.bits() + start;
    config.output.u.RGBA.stride = static_cast<int>(canvas.bytesPerLine());
    config.output.u.RGBA.size = static_cast<size_t>(canvas.sizeInBytes() - start);
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (status != VP8_STATUS_OK) loadingFailed(name);
}

} // namespace

bool looksLikeWebp(const QByteArray& head) {
    return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
}

QSize webpSize(const QByteArray& bytes, const QString& name) {
    const Container c = openContainer(bytes, name);
    if (!c.demux) loadingFailed(name);
    return upright(c.stored, c.orientation);
}

SourcePicture decodeWebp(const QByteArray& bytes, const QString& name, qint64 maxPixels) {
    const Container c = openContainer(bytes, name);
    if (qint64(c.stored.width()) * c.stored.height() > maxPixels)
        overLimit(name, upright(c.stored, c.orientation), maxPixels);
    if (!c.demux) loadingFailed(name);

    SourcePicture out;
    out.pixels = QImage(c.stored, QImage::Format_RGBA8888);
    if (out.pixels.isNull()) throw std::bad_alloc();
    decodeFirstFrame(c.demux.get(), out.pixels, name);
    out.iccProfile = iccProfileOf(c.demux.get());
    out.orientation = c.orientation;
    return out;
}

} // namespace image
