#pragma once

#include <QImage>

// The built-in pictures, decoded; each call decodes afresh.
QImage builtinMainPictureImage();
QImage builtinSidePictureImage();
