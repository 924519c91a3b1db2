#include "RowReaders.h"

#include <libexif/exif-data.h>

#include <cstring>

namespace image {

int exifOrientation(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 8 || size > 0xFFFFFFu) return 1;
    // libexif takes the block after JPEG's "Exif\0\0" only with it; other containers store the
    // TIFF header alone.
    std::vector<std::uint8_t> withHeader;
    if (std::memcmp(data, "Exif\0\0", 6) != 0) {
        withHeader.assign({'E', 'x', 'i', 'f', 0, 0});
        withHeader.insert(withHeader.end(), data, data + size);
        data = withHeader.data();
        size = withHeader.size();
    }
    ExifData* exif = exif_data_new();
    if (!exif) return 1;
    // Only the orientation is wanted: nothing of the maker notes is parsed or repaired.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(exif, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(exif, data, static_cast<unsigned int>(size));
    int orientation = 1;
    if (ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2) {
        const int v = exif_get_short(e->data, exif_data_get_byte_order(exif));
        if (v >= 1 && v <= 8) orientation = v;
    }
    exif_data_unref(exif);
    return orientation;
}

} // namespace image
