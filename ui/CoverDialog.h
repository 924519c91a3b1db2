#pragma once

#include "FullCover.h"

#include <QDialog>
#include <QSizeF>
#include <QString>

#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

// The trim size a full cover PDF's trim box gives: the box holds back, spine and front side by
// side without the bleed, so its height is the book's, and its width gives the book's only once
// the spine is known. In the spine's unit (in or mm), else in inches: "6x9in", or "x9in" for the
// user to put the width in front of.
QString trimSizeFromPdf(QSizeF trimBoxPoints, const std::optional<image::Length>& spine);

// Asks how a print-ready full cover is laid out: the book's trim size, the bleed, and the spine as
// a width or as a page count and paper. The fields hold text as typed; layout() reads it.
class CoverDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from the layout the window used last (none: a trim width of 0).
    CoverDialog(const image::CoverLayout& start, image::Paper paper, QWidget* parent = nullptr);

    // The cover is a PDF with this trim box (points, as the page is shown): the trim size follows
    // it and the spine, until the user types a trim size of their own.
    void followPdfTrimBox(QSizeF points);

    // The layout as typed (its binding left to the caller). Throws image::CoverSettingError
    // naming the field at fault.
    image::CoverLayout layout() const;
    image::Paper paper() const;

    QLineEdit* TrimSize;
    QLineEdit* Bleed;
    QRadioButton* SpineByWidth;
    QRadioButton* SpineByPages;
    QLineEdit* SpineWidth;
    QSpinBox* PageCount;
    QComboBox* Paper; // in the order of image::kPapers
    QDialogButtonBox* Buttons;

private:
    void spineKindChosen();
    void followPdf();
    std::optional<image::Length> knownSpine() const;

    std::optional<QSizeF> pdfTrimBox_;
    QString followed_; // the trim size last filled in from the PDF
};
