#pragma once

// How far apart two sRGB colours look: CIEDE2000 through LittleCMS's Lab, for the tests that
// hold colours to what a picture says.
#include <lcms2.h>

#include <array>

namespace colour {

inline double deltaE2000(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    static cmsHTRANSFORM toLab = [] {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
        return t;
    }();
    cmsCIELab la, lb;
    const double ia[3] = {a[0] / 255, a[1] / 255, a[2] / 255};
    const double ib[3] = {b[0] / 255, b[1] / 255, b[2] / 255};
    cmsDoTransform(toLab, ia, &la, 1);
    cmsDoTransform(toLab, ib, &lb, 1);
    return cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
}

} // namespace colour
