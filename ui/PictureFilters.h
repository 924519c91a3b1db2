#pragma once

#include <QStringList>

class QFileDialog;

// The name filters of a dialog that opens a picture: every format the program reads in one entry
// first, then one entry a format, then any file (a picture whose name hides its format is read by
// its content).
QStringList pictureNameFilters();

// Makes the dialog one that opens an existing picture file, with those filters.
void makePictureOpenDialog(QFileDialog* dialog);
