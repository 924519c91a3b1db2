/*
 * Builds the filter list of a file dialog from one table of formats and sets a dialog up to open a
 * single existing file with it. A format added to the table appears in both its own entry and the
 * joint one.
 */
#include "PictureFilters.h"

#include <QFileDialog>

namespace {

// The readers behind image::decodePictureData, by the extensions their files go by.
struct PictureFormat {
    const char* name;
    const char* patterns;
};
constexpr PictureFormat kFormats[] = {
    {"PNG", "*.png"},          {"JPEG", "*.jpg *.jpeg *.jpe"},
    {"GIF", "*.gif"},          {"BMP", "*.bmp"},
    {"TIFF", "*.tif *.tiff"},  {"WebP", "*.webp"},
    {"TGA", "*.tga"},          {"ICO", "*.ico"},
    {"PDF", "*.pdf"},          {"SVG", "*.svg"},
    {"HEIC", "*.heic *.heif"}, {"AVIF", "*.avif"},
};

} // namespace

QStringList pictureNameFilters() {
    QStringList all, filters;
    for (const PictureFormat& f : kFormats) {
        all << QLatin1String(f.patterns);
        filters << QStringLiteral("%1 (%2)").arg(QLatin1String(f.name), QLatin1String(f.patterns));
    }
    // Goes in front after the loop, once the list holds every pattern; spaces separate the
    // patterns in a Qt filter.
    filters.prepend(QStringLiteral("All pictures (%1)").arg(all.join(QLatin1Char(' '))));
    filters << QStringLiteral("All files (*)");
    return filters;
}

void makePictureOpenDialog(QFileDialog* dialog) {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(pictureNameFilters());
}
