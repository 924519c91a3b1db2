#include "Heif.h"

#include "ImageError.h"
#include "LoadFailure.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace image {
namespace {

[[noreturn]] void noDecoder(const QString& name, const char* format) {
    throw BitmapLoadingFailed(
        QStringLiteral("Loading bitmap failed (%1): this program has no %2 decoder.")
            .arg(name, QLatin1String(format))
            .toStdString());
}

void initialise() {
    // libheif counts its users; this one stays for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

struct Primary {
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleFree> handle;
    QSize size;
};

// The bytes must outlive the result: libheif reads them where they are.
Primary openPrimary(const QByteArray& bytes, const QString& name) {
    initialise();
    Primary p;
    p.context.reset(heif_context_alloc());
    if (!p.context) throw std::bad_alloc();
    heif_context_set_maximum_image_size_limit(p.context.get(), kMaxHeifEdge);
    const heif_error read = heif_context_read_from_memory_without_copy(
        p.context.get(), bytes.constData(), static_cast<size_t>(bytes.size()), nullptr);
    if (read.subcode == heif_suberror_Security_limit_exceeded) {
        // libheif tells no size past its limit: the limit is what the user can be told.
        throw BitmapLoadingFailed(QStringLiteral("Loading bitmap failed (%1): the picture is "
                                                 "more than %2 pixels a side, the limit.")
                                      .arg(name)
                                      .arg(kMaxHeifEdge)
                                      .toStdString());
    }
    if (read.code != heif_error_Ok) loadingFailed(name);
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(p.context.get(), &handle).code != heif_error_Ok)
        loadingFailed(name);
    p.handle.reset(handle);
    p.size = QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    if (p.size.isEmpty()) loadingFailed(name);
    return p;
}

// AV1 inside, by the file's brands (libheif 1.15 tells no codec by the picture itself).
bool isAvif(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const int len = static_cast<int>(std::min<qsizetype>(bytes.size(), 1024));
    return heif_has_compatible_brand(data, len, "avif") == 1 ||
           heif_has_compatible_brand(data, len, "avis") == 1;
}

// What the file's nclx box says about its colours, where that is not what sRGB pixels mean.
void describeNclx(heif_image_handle* handle, const QString& name, SourcePicture& out) {
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw)
        return;
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    // libheif has already turned YCbCr into RGB by the box's matrix; what is left is what the RGB
    // values mean. BT.709's primaries are sRGB's; the BT.709 family of transfer curves (709,
    // 601, 2020) is shown on sRGB displays as it stands, as browsers do. Wider gamuts (Display
    // P3, BT.2020) and HDR curves (PQ, HLG) would need a profile built from the box: drawn as
    // sRGB they look duller or flatter, which the user is told.
    const int primaries = nclx->color_primaries;
    const int transfer = nclx->transfer_characteristics;
    const bool srgbPrimaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               primaries == heif_color_primaries_unspecified;
    const bool srgbTransfer = transfer == heif_transfer_characteristic_ITU_R_BT_709_5 ||
                              transfer == heif_transfer_characteristic_unspecified ||
                              transfer == heif_transfer_characteristic_ITU_R_BT_601_6 ||
                              transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
                              transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_10bit ||
                              transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_12bit;
    if (srgbPrimaries && srgbTransfer) return;
    out.warnings.push_back(name.toStdString() + ": its colours are described by nclx (primaries " +
                           std::to_string(primaries) + ", transfer " + std::to_string(transfer) +
                           "), not a profile; drawn as sRGB");
}

// libheif keeps deeper samples at their own range (0..1023 for 10 bits), but for the alpha it
// makes up for a file without one (65535, clamped here to the same opaque); Format_RGBA64 is
// 0..65535.
void widenSamples(QImage& img, int bits) {
    if (bits >= 16 || bits <= 0) return;
    const std::uint32_t top = (1u << bits) - 1;
    for (int y = 0; y < img.height(); ++y) {
        auto* s = reinterpret_cast<std::uint16_t*>(img.scanLine(y));
        for (int i = 0; i < img.width() * 4; ++i) {
            const std::uint32_t v = std::min<std::uint32_t>(s[i], top);
            s[i] = static_cast<std::uint16_t>((v * 65535u + top / 2) / top);
        }
    }
}

// A file may store colours already multiplied by alpha; the readers hand on straight alpha.
void unpremultiply(QImage& img) {
    const bool wide = img.format() == QImage::Format_RGBA64;
    const QImage::Format premultiplied =
        wide ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA8888_Premultiplied;
    img.reinterpretAsFormat(premultiplied);
    img.convertTo(wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
}

} // namespace

bool looksLikeHeif(const QByteArray& head) {
    initialise();
    return heif_check_filetype(reinterpret_cast<const std::uint8_t*>(head.constData()),
                               static_cast<int>(std::min<qsizetype>(head.size(), 64))) ==
           heif_filetype_yes_supported;
}

QSize heifSize(const QByteArray& bytes, const QString& name) {
    return openPrimary(bytes, name).size;
}

SourcePicture decodeHeif(const QByteArray& bytes, const QString& name, qint64 maxPixels) {
    const Primary p = openPrimary(bytes, name);
    if (qint64(p.size.width()) * p.size.height() > maxPixels) overLimit(name, p.size, maxPixels);
    const bool avif = isAvif(bytes);
    if (!heif_have_decoder_for_format(avif ? heif_compression_AV1 : heif_compression_HEVC))
        noDecoder(name, avif ? "AVIF (AV1)" : "HEIC (HEVC)");

    const int bits = heif_image_handle_get_luma_bits_per_pixel(p.handle.get());
    const bool deep = bits > 8;
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif_decoding_options_alloc());
    if (!options) throw std::bad_alloc();
    // Damaged data is refused rather than drawn as libheif's best guess.
    options->strict_decoding = 1;
    heif_image* decoded = nullptr;
    const heif_error error = heif_decode_image(
        p.handle.get(), &decoded, heif_colorspace_RGB,
        deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, options.get());
    std::unique_ptr<heif_image, ImageFree> img(decoded);
    if (error.code == heif_error_Unsupported_feature &&
        error.subcode == heif_suberror_Unsupported_codec) {
        noDecoder(name, avif ? "AVIF (AV1)" : "HEIC (HEVC)");
    }
    if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    if (error.code != heif_error_Ok || !img) loadingFailed(name);

    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || qint64(width) * height > maxPixels)
        loadingFailed(name);

    SourcePicture out;
    out.pixels = QImage(width, height, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    if (out.pixels.isNull()) throw std::bad_alloc();
    const qsizetype rowBytes = qsizetype(width) * (deep ? 8 : 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.pixels.scanLine(y), plane + qsizetype(y) * stride, rowBytes);
    if (deep)
        widenSamples(out.pixels,
                     heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved));
    if (heif_image_handle_has_alpha_channel(p.handle.get()) &&
        heif_image_is_premultiplied_alpha(img.get())) {
        unpremultiply(out.pixels);
    }

    if (const size_t iccSize = heif_image_handle_get_raw_color_profile_size(p.handle.get())) {
        out.iccProfile.resize(static_cast<qsizetype>(iccSize));
        if (heif_image_handle_get_raw_color_profile(p.handle.get(), out.iccProfile.data()).code !=
            heif_error_Ok) {
            out.iccProfile.clear();
        }
    }
    if (out.iccProfile.isEmpty()) describeNclx(p.handle.get(), name, out);
    return out;
}

} // namespace image
