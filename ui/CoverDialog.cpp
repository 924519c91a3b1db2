/*
 * Turns the text and choices of a form into a cover layout, and can fill in the trim size from a
 * PDF's trim box. The constructor sets the fields from the starting layout before it connects the
 * spine's signals. Later changes to the spine reach followPdf, which works the trim size out anew
 * as long as the field still holds the text it last put there. followed_ and pdfTrimBox_ carry
 * that state; layout and paper read the widgets afresh on each call.
 */
#include "CoverDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <iterator>
#include <variant>

namespace {

constexpr double kPointsPerInch = 72, kMillimetresPerInch = 25.4;

// The field names as the dialog shows them, for the parsers' messages.
const std::string kTrimLabel = "Trim size", kBleedLabel = "Bleed", kSpineLabel = "Spine width";

// A number as a user types it: no exponent, no trailing zeros.
QString numberText(double v, int decimals) {
    QString text = QString::number(v, 'f', decimals);
    // Zeros are cut only behind a decimal point, so 9.000 becomes 9, while 100 written without
    // decimals keeps its zeros.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

std::string typed(const QLineEdit* field) {
    return field->text().trimmed().toStdString();
}

} // namespace

QString trimSizeFromPdf(QSizeF trimBoxPoints, const std::optional<image::Length>& spine) {
    const bool mm = spine && spine->unit == image::Unit::Millimetre;
    // Inches to 1/1000, millimetres to 1/10: far inside a printer's 1/16 inch.
    const double perInch = mm ? kMillimetresPerInch : 1;
    const int decimals = mm ? 1 : 3;
    const double height = trimBoxPoints.height() / kPointsPerInch * perInch;
    QString width;
    // A spine in pixels has no physical size here, so it leaves the width empty just as an unknown
    // spine does, and the result starts with x.
    if (spine && spine->unit != image::Unit::Pixel) {
        const double spineInches = spine->unit == image::Unit::Millimetre
                                       ? spine->value / kMillimetresPerInch
                                       : spine->value;
        // Takes the spine off the box's width and halves the rest for one side: 896.4 points are
        // 12.45 inches, less a spine of 0.45 leaves 12, so the face is 6. A spine as wide as the
        // box or wider gives no width.
        const double face = (trimBoxPoints.width() / kPointsPerInch - spineInches) / 2;
        if (face > 0) width = numberText(face * perInch, decimals);
    }
    return width + QLatin1Char('x') + numberText(height, decimals) + (mm ? "mm" : "in");
}

CoverDialog::CoverDialog(const image::CoverLayout& start, image::Paper paper, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CoverDialog"));
    setWindowTitle(QStringLiteral("Full Cover"));
    auto* form = new QFormLayout(this);
    auto* about = new QLabel(
        QStringLiteral("Back, spine and front side by side, with the bleed around them."), this);
    about->setWordWrap(true);
    form->addRow(about);

    TrimSize = new QLineEdit(this);
    TrimSize->setObjectName(QStringLiteral("TrimSize"));
    TrimSize->setPlaceholderText(QStringLiteral("6x9in or 152x229mm"));
    TrimSize->setToolTip(QStringLiteral("The book's width x height once trimmed"));
    form->addRow(QStringLiteral("&Trim size:"), TrimSize);
    Bleed = new QLineEdit(this);
    Bleed->setObjectName(QStringLiteral("Bleed"));
    Bleed->setToolTip(QStringLiteral("Around the cover, trimmed away: 0.125in, 3mm, or 0"));
    form->addRow(QStringLiteral("B&leed:"), Bleed);

    SpineByWidth = new QRadioButton(QStringLiteral("&Width:"), this);
    SpineByWidth->setObjectName(QStringLiteral("SpineByWidth"));
    SpineWidth = new QLineEdit(this);
    SpineWidth->setObjectName(QStringLiteral("SpineWidth"));
    SpineWidth->setPlaceholderText(QStringLiteral("0.45in or 11mm"));
    SpineByPages = new QRadioButton(QStringLiteral("&Pages:"), this);
    SpineByPages->setObjectName(QStringLiteral("SpineByPages"));
    PageCount = new QSpinBox(this);
    PageCount->setObjectName(QStringLiteral("PageCount"));
    PageCount->setRange(1, image::kMostPages);
    PageCount->setValue(200);
    Paper = new QComboBox(this);
    Paper->setObjectName(QStringLiteral("Paper"));
    Paper->setAccessibleName(QStringLiteral("Paper"));
    // Entries go in by the order of kPapers, because the index of the chosen one is used as an
    // index into that array.
    for (const image::PaperStock& stock : image::kPapers) {
        QString name = QString::fromLatin1(stock.name.data(), qsizetype(stock.name.size()));
        name[0] = name[0].toUpper();
        Paper->addItem(name + QStringLiteral(" paper"));
    }
    auto* spine = new QGridLayout;
    spine->addWidget(SpineByWidth, 0, 0);
    spine->addWidget(SpineWidth, 0, 1, 1, 2);
    spine->addWidget(SpineByPages, 1, 0);
    spine->addWidget(PageCount, 1, 1);
    spine->addWidget(Paper, 1, 2);
    form->addRow(QStringLiteral("Spine:"), spine);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    if (start.trim.width > 0) {
        TrimSize->setText(QString::fromStdString(image::trimSizeText(start.trim)));
    }
    Bleed->setText(
        QString::fromStdString(image::lengthText(start.bleed.value_or(image::kDefaultBleed))));
    // The caller's paper is selected first, so that it is there if the user changes to a page
    // count; a layout that already has pages overrides it below.
    for (int i = 0; i < int(std::size(image::kPapers)); ++i)
        if (image::kPapers[i].paper == paper) Paper->setCurrentIndex(i);
    if (const auto* pages = std::get_if<image::PageSpine>(&start.spine)) {
        SpineByPages->setChecked(true);
        PageCount->setValue(pages->pages);
        for (int i = 0; i < int(std::size(image::kPapers)); ++i)
            if (image::kPapers[i].paper == pages->paper) Paper->setCurrentIndex(i);
    } else {
        SpineByWidth->setChecked(true);
        const auto& width = std::get<image::Length>(start.spine);
        if (width.value > 0) SpineWidth->setText(QString::fromStdString(image::lengthText(width)));
    }
    spineKindChosen();

    // One signal is enough for both radio buttons: they share a parent and exclude each other, so
    // choosing pages also toggles this one.
    connect(SpineByWidth, &QRadioButton::toggled, this, &CoverDialog::spineKindChosen);
    connect(SpineWidth, &QLineEdit::textChanged, this, &CoverDialog::followPdf);
    connect(PageCount, &QSpinBox::valueChanged, this, &CoverDialog::followPdf);
    connect(Paper, &QComboBox::currentIndexChanged, this, &CoverDialog::followPdf);
}

void CoverDialog::spineKindChosen() {
    const bool byWidth = SpineByWidth->isChecked();
    SpineWidth->setEnabled(byWidth);
    PageCount->setEnabled(!byWidth);
    Paper->setEnabled(!byWidth);
    followPdf();
}

void CoverDialog::followPdfTrimBox(QSizeF points) {
    pdfTrimBox_ = points;
    // The PDF's own box is better than a trim size left from another book.
    followed_ = TrimSize->text();
    // followed_ now equals the field's text, so the test in followPdf passes whatever was in it.
    followPdf();
}

void CoverDialog::followPdf() {
    // Text that differs from followed_ is taken as the user's own and left alone; typing the same
    // text again lets the field follow once more.
    if (!pdfTrimBox_ || TrimSize->text() != followed_) return;
    followed_ = trimSizeFromPdf(*pdfTrimBox_, knownSpine());
    TrimSize->setText(followed_);
    // Where only the height is known, the width goes in front of it.
    if (followed_.startsWith(QLatin1Char('x'))) TrimSize->setCursorPosition(0);
}

std::optional<image::Length> CoverDialog::knownSpine() const {
    if (SpineByPages->isChecked()) {
        // currentIndex is -1 when nothing is selected; the first paper then stands in, which keeps
        // the index inside the array.
        const image::PaperStock& stock = image::kPapers[std::max(0, Paper->currentIndex())];
        // A page count gives a width in inches, so the trim size it leads to is in inches too: 200
        // pages at 0.0025 inch each would make 0.5.
        return image::Length{PageCount->value() * stock.inchPerPage, image::Unit::Inch};
    }
    try {
        return image::parseSpineWidth(kSpineLabel, typed(SpineWidth));
    } catch (const image::CoverSettingError&) {
        return std::nullopt; // half typed
    }
}

// The fields are parsed in the order trim, bleed, spine, and the first that throws ends the call,
// so a caller gets one message at a time. OK only closes the dialog and parses nothing itself.
image::CoverLayout CoverDialog::layout() const {
    image::CoverLayout layout;
    layout.trim = image::parseTrimSize(kTrimLabel, typed(TrimSize));
    layout.bleed = image::parseBleed(kBleedLabel, typed(Bleed));
    if (SpineByPages->isChecked()) {
        layout.spine = image::PageSpine{PageCount->value(), paper()};
    } else {
        layout.spine = image::parseSpineWidth(kSpineLabel, typed(SpineWidth));
    }
    return layout;
}

image::Paper CoverDialog::paper() const {
    return image::kPapers[std::max(0, Paper->currentIndex())].paper;
}
