#include "ColourProfile.h"

#include <QCryptographicHash>

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

extern "C" const std::uint8_t veltrano_cmyk_icc[], veltrano_cmyk_icc_end[];

namespace image {
namespace {

// LittleCMS says what went wrong through a handler of its context; the text is wanted in the
// warning of the picture being decoded on this thread. A plain array: a thread_local with a
// destructor can outlive its thread's storage in a MinGW build.
thread_local char lastLcmsError[256];

extern "C" void noteLcmsError(cmsContext, cmsUInt32Number, const char* text) {
    std::snprintf(lastLcmsError, sizeof lastLcmsError, "%s", text ? text : "");
}

// LittleCMS reads and writes RGBA8888 through its generic formatter, which steps through a pixel's
// colour and extra channels one by one; for a matrix-shaper profile that was 40 % of a
// conversion's time. These do the same for this one layout: 8 bits to 16 as v * 257, back rounded
// to the nearest (its own arithmetic, so the bytes are the same), and the alpha byte left alone,
// as it leaves a channel it is not asked to copy.
cmsUInt16Number widen(cmsUInt8Number v) {
    return static_cast<cmsUInt16Number>(v << 8 | v);
}

cmsUInt8Number narrow(cmsUInt16Number v) {
    return static_cast<cmsUInt8Number>((static_cast<cmsUInt32Number>(v) * 65281u + 8388608u) >> 24);
}

extern "C" cmsUInt8Number* readRgba8(_cmstransform_struct*, cmsUInt16Number values[],
                                     cmsUInt8Number* in, cmsUInt32Number) {
    values[0] = widen(in[0]);
    values[1] = widen(in[1]);
    values[2] = widen(in[2]);
    return in + 4;
}

extern "C" cmsUInt8Number* writeRgba8(_cmstransform_struct*, cmsUInt16Number values[],
                                      cmsUInt8Number* out, cmsUInt32Number) {
    out[0] = narrow(values[0]);
    out[1] = narrow(values[1]);
    out[2] = narrow(values[2]);
    return out + 4;
}

// A matrix-shaper transform that LittleCMS optimised for 8-bit samples hands 8-bit values already.
extern "C" cmsUInt8Number* writeOptimisedRgba8(_cmstransform_struct*, cmsUInt16Number values[],
                                               cmsUInt8Number* out, cmsUInt32Number) {
    out[0] = static_cast<cmsUInt8Number>(values[0] & 0xFF);
    out[1] = static_cast<cmsUInt8Number>(values[1] & 0xFF);
    out[2] = static_cast<cmsUInt8Number>(values[2] & 0xFF);
    return out + 4;
}

extern "C" cmsFormatter rgba8Formatters(cmsUInt32Number type, cmsFormatterDirection direction,
                                        cmsUInt32Number flags) {
    cmsFormatter f{};
    if (flags & CMS_PACK_FLAGS_FLOAT) return f;
    if (direction == cmsFormatterInput && type == TYPE_RGBA_8) f.Fmt16 = readRgba8;
    if (direction == cmsFormatterOutput && type == TYPE_RGBA_8) f.Fmt16 = writeRgba8;
    if (direction == cmsFormatterOutput && type == (TYPE_RGBA_8 | OPTIMIZED_SH(1)))
        f.Fmt16 = writeOptimisedRgba8;
    return f; // others: LittleCMS's own
}

cmsPluginFormatters rgba8Plugin{{cmsPluginMagicNumber, 2000, cmsPluginFormattersSig, nullptr},
                                rgba8Formatters};

cmsContext context() {
    static cmsContext ctx = [] {
        cmsContext c = cmsCreateContext(&rgba8Plugin, nullptr);
        if (!c) c = cmsCreateContext(nullptr, nullptr); // a library that refuses the formatters
        cmsSetLogErrorHandlerTHR(c, noteLcmsError);
        return c;
    }();
    return ctx;
}

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile openProfile(const QByteArray& bytes) {
    lastLcmsError[0] = 0;
    return Profile(cmsOpenProfileFromMemTHR(context(), bytes.constData(),
                                            static_cast<cmsUInt32Number>(bytes.size())));
}

Profile srgbProfile() {
    return Profile(cmsCreate_sRGBProfileTHR(context()));
}

struct LayoutInfo {
    cmsUInt32Number format;
    cmsColorSpaceSignature space;
    int bytesPerPixel;
    int alphaAt;   // byte offset of the alpha sample in a pixel; below 0: none
    bool alpha16;  // a 16-bit alpha sample
    bool bigAlpha; // ... in big-endian order
};

LayoutInfo infoOf(SampleLayout layout) {
    switch (layout) {
    case SampleLayout::Rgba8:
        return {TYPE_RGBA_8, cmsSigRgbData, 4, 3, false, false};
    case SampleLayout::Rgba16:
        return {TYPE_RGBA_16, cmsSigRgbData, 8, 6, true, false};
    case SampleLayout::Rgba16Big:
        return {TYPE_RGBA_16_SE, cmsSigRgbData, 8, 6, true, true};
    case SampleLayout::Grey8:
        return {TYPE_GRAY_8, cmsSigGrayData, 1, -1, false, false};
    case SampleLayout::GreyAlpha8:
        return {TYPE_GRAYA_8, cmsSigGrayData, 2, 1, false, false};
    case SampleLayout::Grey16:
        return {TYPE_GRAY_16, cmsSigGrayData, 2, -1, false, false};
    case SampleLayout::Grey16Big:
        return {TYPE_GRAY_16_SE, cmsSigGrayData, 2, -1, false, false};
    case SampleLayout::GreyAlpha16Big:
        return {TYPE_GRAYA_16_SE, cmsSigGrayData, 4, 2, true, true};
    case SampleLayout::Cmyk8:
        return {TYPE_CMYK_8, cmsSigCmykData, 4, -1, false, false};
    case SampleLayout::Cmyk8Inverted:
        return {TYPE_CMYK_8_REV, cmsSigCmykData, 4, -1, false, false};
    }
    return {TYPE_RGBA_8, cmsSigRgbData, 4, 3, false, false};
}

const char* modelName(cmsColorSpaceSignature space) {
    switch (space) {
    case cmsSigRgbData:
        return "RGB";
    case cmsSigGrayData:
        return "grey";
    case cmsSigCmykData:
        return "CMYK";
    default:
        return "another colour model's";
    }
}

class LcmsTransform final : public ColourTransform {
public:
    LcmsTransform(cmsHTRANSFORM transform, LayoutInfo info) : transform_(transform), info_(info) {}
    ~LcmsTransform() override { cmsDeleteTransform(transform_); }
    LcmsTransform(const LcmsTransform&) = delete;
    LcmsTransform& operator=(const LcmsTransform&) = delete;

    void toSrgb(const void* in, std::uint8_t* out, int pixels) const override {
        if (pixels <= 0) return;
        const auto* src = static_cast<const std::uint8_t*>(in);
        if (info_.alphaAt < 0) {
            cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
            for (int i = 0; i < pixels; ++i)
                out[i * 4 + 3] = 255;
            return;
        }
        if (!info_.alpha16) {
            // The transform leaves the alpha it is not asked to copy where it was.
            cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
            if (src != out) {
                for (int i = 0; i < pixels; ++i)
                    out[i * 4 + 3] = src[i * info_.bytesPerPixel + info_.alphaAt];
            }
            return;
        }
        cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
        for (int i = 0; i < pixels; ++i) {
            const std::uint8_t* a = src + i * info_.bytesPerPixel + info_.alphaAt;
            std::uint16_t v;
            if (info_.bigAlpha) {
                v = static_cast<std::uint16_t>(a[0] << 8 | a[1]);
            } else {
                std::memcpy(&v, a, 2);
            }
            out[i * 4 + 3] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
        }
    }

private:
    cmsHTRANSFORM transform_;
    LayoutInfo info_;
};

// A profile whose transform gives every sample of ramps and a grid back as it was describes
// sRGB closely enough that converting would only move a few values by one: the pixels are left
// as they are, as for an untagged picture.
bool mapsSrgbToItself(cmsHPROFILE profile) {
    const Profile srgb = srgbProfile();
    cmsHTRANSFORM t = cmsCreateTransformTHR(context(), profile, TYPE_RGB_8, srgb.get(), TYPE_RGB_8,
                                            INTENT_PERCEPTUAL,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    if (!t) return false;
    std::vector<std::uint8_t> samples;
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t b = static_cast<std::uint8_t>(v);
        for (const std::uint8_t px :
             {b, std::uint8_t(0), std::uint8_t(0), std::uint8_t(0), b, std::uint8_t(0),
              std::uint8_t(0), std::uint8_t(0), b, b, b, b})
            samples.push_back(px);
    }
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17)
                for (const int c : {r, g, b})
                    samples.push_back(static_cast<std::uint8_t>(c));
    std::vector<std::uint8_t> out(samples.size());
    cmsDoTransform(t, samples.data(), out.data(), static_cast<cmsUInt32Number>(samples.size() / 3));
    cmsDeleteTransform(t);
    return out == samples;
}

struct Verdict {
    std::shared_ptr<const ColourTransform> transform;
    std::string problem; // why the profile cannot be used; empty when it can
};

std::string lcmsReason(const char* fallback) {
    return lastLcmsError[0] ? std::string(lastLcmsError) : std::string(fallback);
}

Verdict makeTransform(const QByteArray& bytes, SampleLayout layout) {
    const LayoutInfo info = infoOf(layout);
    const Profile profile = openProfile(bytes);
    if (!profile) return {nullptr, "it is damaged: " + lcmsReason("not an ICC profile")};
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    if (space != info.space) {
        return {nullptr, std::string("it is for ") + modelName(space) +
                             " pictures and this one is " + modelName(info.space)};
    }
    if (space == cmsSigRgbData && mapsSrgbToItself(profile.get())) return {};
    const Profile srgb = srgbProfile();
    lastLcmsError[0] = 0;
    // With its cache: LittleCMS 2 remembers the last pixel in a copy of its own for each call, so
    // threads sharing the transform do not race on it, and a run of one colour, as a cover's flat
    // areas are, costs one evaluation.
    cmsHTRANSFORM t =
        cmsCreateTransformTHR(context(), profile.get(), info.format, srgb.get(), TYPE_RGBA_8,
                              INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (!t) return {nullptr, "LittleCMS cannot use it: " + lcmsReason("no transform")};
    return {std::make_shared<LcmsTransform>(t, info), {}};
}

// Covers of one batch mostly share a handful of profiles; a transform takes milliseconds to make.
constexpr std::size_t kKeptTransforms = 32;

Verdict cachedTransform(const QByteArray& bytes, SampleLayout layout) {
    static std::mutex mutex;
    static std::map<QByteArray, Verdict> kept;
    const QByteArray key = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) +
                           QByteArray::number(static_cast<int>(layout));
    {
        const std::lock_guard lock(mutex);
        if (auto it = kept.find(key); it != kept.end()) return it->second;
    }
    Verdict v = makeTransform(bytes, layout);
    const std::lock_guard lock(mutex);
    if (kept.size() >= kKeptTransforms) kept.clear();
    kept.emplace(key, v);
    return v;
}

bool isCmyk(SampleLayout layout) {
    return layout == SampleLayout::Cmyk8 || layout == SampleLayout::Cmyk8Inverted;
}

} // namespace

bool profileIsGrey(const QByteArray& bytes) {
    const Profile profile = openProfile(bytes);
    return profile && cmsGetColorSpace(profile.get()) == cmsSigGrayData;
}

QByteArray builtinCmykProfile() {
    return QByteArray::fromRawData(
        reinterpret_cast<const char*>(veltrano_cmyk_icc),
        static_cast<qsizetype>(veltrano_cmyk_icc_end - veltrano_cmyk_icc));
}

std::shared_ptr<const ColourTransform> transformToSrgb(const QByteArray& profile,
                                                       SampleLayout layout, const QString& name,
                                                       Warnings& warnings) {
    if (!profile.isEmpty()) {
        Verdict v = cachedTransform(profile, layout);
        if (v.problem.empty()) return v.transform;
        warnings.push_back(name.toStdString() + ": its colour profile is ignored (" + v.problem +
                           "); drawn as " +
                           (isCmyk(layout) ? "coated press CMYK (FOGRA39)" : "sRGB"));
    }
    if (!isCmyk(layout)) return nullptr;
    return cachedTransform(builtinCmykProfile(), layout).transform;
}

QByteArray profileFromGamma(double gamma, const std::optional<Chromaticities>& c) {
    constexpr Chromaticities srgb{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    const auto near = [](double a, double b) { return std::abs(a - b) <= 0.002; };
    const bool srgbPrimaries =
        !c ||
        (near(c->whiteX, srgb.whiteX) && near(c->whiteY, srgb.whiteY) && near(c->redX, srgb.redX) &&
         near(c->redY, srgb.redY) && near(c->greenX, srgb.greenX) && near(c->greenY, srgb.greenY) &&
         near(c->blueX, srgb.blueX) && near(c->blueY, srgb.blueY));
    if (!(gamma > 0.01 && gamma < 100)) return {};
    if (srgbPrimaries && std::abs(gamma - 1 / 2.2) <= 0.005) return {};
    const Chromaticities& p = c ? *c : srgb;
    const cmsCIExyY white{p.whiteX, p.whiteY, 1};
    const cmsCIExyYTRIPLE primaries{
        {p.redX, p.redY, 1}, {p.greenX, p.greenY, 1}, {p.blueX, p.blueY, 1}};
    cmsToneCurve* curve = cmsBuildGamma(context(), 1 / gamma);
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const Profile made(cmsCreateRGBProfileTHR(context(), &white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (!made) return {};
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(made.get(), nullptr, &size) || size == 0) return {};
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(made.get(), bytes.data(), &size)) return {};
    return bytes;
}

} // namespace image
