#pragma once

#include <QImage>

// The built-in pictures, decoded; each call decodes afresh.
QImage builtinMainPictureImage();
QImage builtinSidePictureImage();

// Their sizes, read from the files' headers without decoding.
QSize builtinMainPictureSize();
QSize builtinSidePictureSize();
