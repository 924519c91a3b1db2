#include "BoxPanel.h"

#include "ColourButton.h"
#include "GrowingMessage.h"
#include "ImageView.h"
#include "ShapeChoices.h"
#include "ShotSettings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Combo entries, in the order of their indexes.
enum FitIndex { AroundFit, WallFit };
enum SideIndex { LeftSide, RightSide };
enum WallIndex { AutoWall, ColourWall };

} // namespace

ProportionBox::ProportionBox(QWidget* parent) : QDoubleSpinBox(parent) {
    // A spin box keeps its value to its decimals: six hold the default box's 5.864582 and
    // 2.450944 as they are. The range only keeps typing sane; which numbers make a box, 0 not
    // among them, is the panel's to check, so that a refused one says why.
    setDecimals(6);
    setRange(0, 1e6);
    setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    setKeyboardTracking(false);
    setAccelerated(true);
}

// Formats with all six decimals, then trims: 0.75 becomes "0.750000" and then "0.75", while 9
// becomes "9.000000", "9." and finally "9".
QString ProportionBox::textFromValue(double value) const {
    QString text = locale().toString(value, 'f', decimals());
    text.remove(locale().groupSeparator());
    const QString point = locale().decimalPoint();
    // Zeros are trimmed only behind a decimal point; without this test a text such as "100" would
    // shrink to "1".
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

void ProportionBox::stepBy(int steps) {
    QDoubleSpinBox::stepBy(steps);
    emit stepped();
}

void ProportionBox::fixup(QString& input) const {
    // Called with text the box cannot read, which it then replaces with the number shown.
    emit unreadable();
    QDoubleSpinBox::fixup(input);
}

BoxPanel::BoxPanel(const engine::Proportions& proportions, const scene::Product& product,
                   bool spineFitGiven, bool cover, QWidget* parent)
    : QWidget(parent, Qt::Tool), chooseColour(askColour), proportions_(proportions),
      product_(product) {
    product_.ownBack = false;
    takeChoices(proportions_, product_, spineFitGiven, cover);
    setObjectName(QStringLiteral("BoxPanel"));
    setWindowTitle(QStringLiteral("Box"));
    auto* form = new QFormLayout(this);

    ShapeKind = new QComboBox(this);
    ShapeKind->setObjectName(QStringLiteral("ShapeKind"));
    addShapeChoices(ShapeKind);
    form->addRow(QStringLiteral("&Shape:"), ShapeKind);

    BoxWidth = addProportion("BoxWidth", QStringLiteral("Width"));
    BoxHeight = addProportion("BoxHeight", QStringLiteral("Height"));
    BoxDepth = addProportion("BoxDepth", QStringLiteral("Depth"));
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(BoxWidth);
    sizes->addWidget(new QLabel(QStringLiteral(":"), this));
    sizes->addWidget(BoxHeight);
    sizes->addWidget(new QLabel(QStringLiteral(":"), this));
    sizes->addWidget(BoxDepth);
    auto* sizesLabel = new QLabel(QStringLiteral("&Proportions:"), this);
    sizesLabel->setBuddy(BoxWidth);
    sizesLabel->setToolTip(QStringLiteral("Width, height and depth in any one unit"));
    form->addRow(sizesLabel, sizes);
    FromPictures = new QPushButton(QStringLiteral("From P&ictures"), this);
    FromPictures->setObjectName(QStringLiteral("FromPictures"));
    FromPictures->setToolTip(QStringLiteral(
        "Width to height from the main picture, depth from the side picture's width to height"));
    form->addRow(QString(), FromPictures);
    ProportionsMessage = new QLabel(this);
    ProportionsMessage->setObjectName(QStringLiteral("ProportionsMessage"));
    ProportionsMessage->setWordWrap(true);
    ProportionsMessage->setMaximumWidth(320);
    ProportionsMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addRow(ProportionsMessage);

    SpineFit = new QComboBox(this);
    SpineFit->setObjectName(QStringLiteral("SpineFit"));
    SpineFit->addItems({QStringLiteral("Around"), QStringLiteral("Wall")});
    form->addRow(QStringLiteral("Spine &fit:"), SpineFit);
    SpineSide = new QComboBox(this);
    SpineSide->setObjectName(QStringLiteral("SpineSide"));
    SpineSide->addItems({QStringLiteral("Left"), QStringLiteral("Right")});
    form->addRow(QStringLiteral("Spi&ne:"), SpineSide);

    WallKind = new QComboBox(this);
    WallKind->setObjectName(QStringLiteral("WallKind"));
    WallKind->addItems({QStringLiteral("Auto"), QStringLiteral("Colour")});
    WallKind->setToolTip(
        QStringLiteral("Auto: the side picture's average colour on walls without a picture"));
    WallColour = new QPushButton(this);
    WallColour->setObjectName(QStringLiteral("WallColour"));
    WallColour->setAccessibleName(QStringLiteral("Wall colour"));
    auto* walls = new QHBoxLayout;
    walls->addWidget(WallKind);
    walls->addWidget(WallColour);
    auto* wallsLabel = new QLabel(QStringLiteral("&Walls:"), this);
    wallsLabel->setBuddy(WallKind);
    form->addRow(wallsLabel, walls);
    PagesColour = new QPushButton(this);
    PagesColour->setObjectName(QStringLiteral("PagesColour"));
    PagesColour->setAccessibleName(QStringLiteral("Page colour"));
    form->addRow(QStringLiteral("Pa&ges:"), PagesColour);

    BackPreview = new ImageView(this);
    BackPreview->setObjectName(QStringLiteral("BackPreview"));
    BackPreview->setFixedSize(96, 96);
    LoadBack = new QPushButton(QStringLiteral("&Load Back Image..."), this);
    LoadBack->setObjectName(QStringLiteral("LoadBack"));
    SameAsFront = new QPushButton(QStringLiteral("Same as F&ront"), this);
    SameAsFront->setObjectName(QStringLiteral("SameAsFront"));
    SameAsFront->setEnabled(false);
    auto* backButtons = new QVBoxLayout;
    backButtons->addWidget(LoadBack);
    backButtons->addWidget(SameAsFront);
    backButtons->addStretch(1);
    auto* back = new QHBoxLayout;
    back->addWidget(BackPreview);
    back->addLayout(backButtons);
    auto* backLabel = new QLabel(QStringLiteral("&Back:"), this);
    backLabel->setBuddy(LoadBack);
    form->addRow(backLabel, back);

    // The settings file holds the product as well as the look: both windows offer it.
    SaveSettings = new QPushButton(QStringLiteral("Sa&ve Settings..."), this);
    SaveSettings->setObjectName(QStringLiteral("BoxSaveSettings"));
    LoadSettings = new QPushButton(QStringLiteral("Loa&d Settings..."), this);
    LoadSettings->setObjectName(QStringLiteral("BoxLoadSettings"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SaveSettings);
    buttons->addWidget(LoadSettings);
    form->addRow(buttons);
    // A tool window has no Cancel button; Escape puts it away as it would a dialog.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);

    // The controls show the product the panel starts from before any handler is bound.
    showProportions();
    showControls();

    connect(ShapeKind, &QComboBox::currentIndexChanged, this, [this](int index) {
        const scene::Product before = product_;
        const engine::Proportions was = proportions_;
        product_.shape = shapeOfEntry(index);
        // As the command line's shape without proportions: a product sold in one size comes in
        // it, any other in the proportions the user gave.
        proportions_ = ownProportions(product_.shape).value_or(given_);
        showProportions();
        choiceMade(before, was);
    });
    connect(SpineFit, &QComboBox::currentIndexChanged, this, [this](int index) {
        fitChosen_ = index == WallFit ? scene::SpineFit::Wall : scene::SpineFit::Around;
        choiceMade(product_);
    });
    connect(SpineSide, &QComboBox::currentIndexChanged, this, [this](int index) {
        spineChosen_ = index == RightSide ? scene::SpineSide::Right : scene::SpineSide::Left;
        choiceMade(product_);
    });
    connect(WallKind, &QComboBox::currentIndexChanged, this, [this](int index) {
        wallChosen_ = index == ColourWall;
        choiceMade(product_);
    });
    connect(WallColour, &QPushButton::clicked, this, &BoxPanel::pickWallColour);
    connect(PagesColour, &QPushButton::clicked, this, &BoxPanel::pickPagesColour);
}

BoxPanel::~BoxPanel() {
    for (ProportionBox* box : {BoxWidth, BoxHeight, BoxDepth})
        box->disconnect(this);
}

ProportionBox* BoxPanel::addProportion(const char* name, const QString& accessibleName) {
    auto* box = new ProportionBox(this);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(accessibleName);
    box->setToolTip(accessibleName);
    connect(box, &QDoubleSpinBox::valueChanged, this,
            [this, box](double value) { proportionTyped(box, value); });
    // Text that is no number gives no box, as 0 gives none: the check says why, as for 0.
    connect(box, &ProportionBox::unreadable, this, [this, box] {
        refusing_ = true;
        showMessage(refusal(box, 0));
    });
    connect(box, &QAbstractSpinBox::editingFinished, this,
            [this, box] { proportionConfirmed(box); });
    connect(box, &ProportionBox::stepped, this, [this] { refusing_ = false; });
    return box;
}

engine::Proportions BoxPanel::withValue(ProportionBox* box, double value) const {
    engine::Proportions p = proportions_;
    (box == BoxWidth ? p.width : box == BoxHeight ? p.height : p.depth) = value;
    return p;
}

QString BoxPanel::refusal(ProportionBox* box, double value) const {
    const engine::Proportions p = withValue(box, value);
    try {
        engine::checkProportions(p.width, p.height, p.depth);
    } catch (const engine::ShotError& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

void BoxPanel::proportionTyped(ProportionBox* box, double value) {
    const QString refused = refusal(box, value);
    if (!refused.isEmpty()) {
        // The box stays as it was, and so does the number: the controls never show a box the
        // view does not.
        refusing_ = true;
        showMessage(refused);
        showProportions();
        return;
    }
    const engine::Proportions p = withValue(box, value);
    showMessage({});
    if (p == proportions_) return;
    proportions_ = given_ = p;
    product_ = dressed();
    showControls();
    emit changed();
}

void BoxPanel::proportionConfirmed(ProportionBox* box) {
    // Enter on a number the box takes, changed or not, answers the message: the fields show
    // the box again. Leaving the field, or the window, does not; nor does the commit that was
    // refused.
    if (!refusing_ && box->hasFocus()) showMessage({});
    refusing_ = false;
}

void BoxPanel::showMessage(const QString& text) {
    showGrowingMessage(this, ProportionsMessage, text, heightBeforeMessage_);
}

void BoxPanel::showProportions() {
    const std::pair<ProportionBox*, double> shown[] = {{BoxWidth, proportions_.width},
                                                       {BoxHeight, proportions_.height},
                                                       {BoxDepth, proportions_.depth}};
    for (const auto& [box, value] : shown) {
        // A box rounds to six decimals and clamps to its range. Unblocked, a stored 5.8645821
        // would come back through proportionTyped as 5.864582 and replace the exact value.
        const QSignalBlocker quiet(box);
        box->setValue(value);
    }
}

void BoxPanel::takeChoices(const engine::Proportions& proportions, const scene::Product& product,
                           bool spineFitGiven, bool cover) {
    // A shape's own size is the shape's, not the user's: another shape does not take it.
    if (proportions != ownProportions(product.shape)) given_ = proportions;
    // A product without pages holds the paper's own colour, not the one the user chose.
    if (!hasOwnCorners(product.shape)) pages_ = product.pages;
    fitChosen_.reset();
    if (spineFitGiven) fitChosen_ = product.spineFit;
    spineChosen_ = product.spine;
    wallChosen_ = product.wall.has_value();
    if (product.wall) wall_ = toQColor(*product.wall);
    cover_ = cover;
}

bool BoxPanel::ownFit() const {
    return product_.shape != scene::Shape::Box || cover_;
}

bool BoxPanel::spineFitGiven() const {
    return fitChosen_ && *fitChosen_ == product_.spineFit;
}

scene::Product BoxPanel::dressed() const {
    scene::Product p = product_;
    p.pages = pages_;
    if (ownFit()) {
        p.spineFit = scene::SpineFit::Wall;
    } else {
        engine::Shot shot;
        shot.proportions = proportions_;
        shot.product = p;
        shot.spineFitGiven = fitChosen_.has_value();
        if (fitChosen_) shot.product.spineFit = *fitChosen_;
        engine::followProduct(shot);
        p.spineFit = shot.product.spineFit;
    }
    // Round the whole outline the spine picture has no wall of its own, and covers every wall.
    const bool wall = p.spineFit == scene::SpineFit::Wall;
    p.spine = wall ? spineChosen_ : scene::SpineSide::Left;
    p.wall.reset();
    if (wall && wallChosen_) p.wall = toColour(wall_);
    return withoutUnused(p);
}

namespace {

// Why a product's spine picture lies where it does whatever the fit says; empty text for the box,
// whose fit is the user's.
QString ownFitReason(scene::Shape shape, bool cover) {
    using scene::Shape;
    if (cover) return QStringLiteral("A full cover's spine lies whole on the spine wall.");
    switch (shape) {
    case Shape::Box:
        break;
    case Shape::Book:
    case Shape::Hardcover:
        return QStringLiteral("A book's side picture lies whole on its spine.");
    case Shape::Magazine:
        return QStringLiteral("A magazine's side picture lies whole on its spine.");
    case Shape::DvdCase:
    case Shape::BlurayCase:
    case Shape::JewelCase:
        return QStringLiteral("A case's side picture lies on its spine, as it is printed.");
    case Shape::Ereader:
    case Shape::Tablet:
    case Shape::Phone:
        return QStringLiteral("A device shows no side picture: its screen shows the main one.");
    }
    return {};
}

} // namespace

void BoxPanel::showControls() {
    {
        const QSignalBlocker q1(ShapeKind), q2(SpineFit), q3(SpineSide), q4(WallKind);
        ShapeKind->setCurrentIndex(shapeEntry(product_.shape));
        SpineFit->setCurrentIndex(product_.spineFit == scene::SpineFit::Wall ? WallFit : AroundFit);
        SpineSide->setCurrentIndex(spineChosen_ == scene::SpineSide::Right ? RightSide : LeftSide);
        WallKind->setCurrentIndex(wallChosen_ ? ColourWall : AutoWall);
    }
    const bool wall = product_.spineFit == scene::SpineFit::Wall;
    const bool spine = hasSpine(product_.shape);
    // The swatch shows the colour the walls are drawn in, whichever gives it; greyed under
    // "Auto", the button still shows it as it is drawn. Under Around no wall takes a colour.
    showColour(WallColour, wallChosen_ ? wall_ : autoWall_, wall && !wallChosen_);
    WallColour->setEnabled(wall && wallChosen_);
    SpineSide->setEnabled(wall && spine);
    WallKind->setEnabled(wall);
    SpineSide->setToolTip(!spine ? QStringLiteral("A device has no spine.")
                          : wall ? QStringLiteral("The wall that is the spine, seen from the front")
                                 : QStringLiteral("Around: the side picture runs round every "
                                                  "wall; the spine's side counts with Wall."));
    WallKind->setToolTip(
        !wall ? QStringLiteral("Around: the side picture covers every wall; their colour counts "
                               "with Wall.")
        : hasOwnCorners(product_.shape)
            ? QStringLiteral("Auto: the colour its shell is made in, on walls without a picture")
            : QStringLiteral("Auto: the side picture's average colour on walls without a picture"));
    // The page block is a bound product's alone; the swatch keeps the user's colour for one.
    const bool pages = isBound(product_.shape);
    showColour(PagesColour, toQColor(pages_));
    PagesColour->setEnabled(pages);
    PagesColour->setToolTip(pages ? QStringLiteral("The paper's colour, on the page block's edges")
                                  : QStringLiteral("Only a book, a hardcover or a magazine has "
                                                   "pages."));
    SpineFit->setEnabled(!ownFit());
    const QString reason = ownFitReason(product_.shape, cover_);
    SpineFit->setToolTip(!reason.isEmpty()
                             ? reason
                             : QStringLiteral("Around: the side picture runs once around the "
                                              "box. Wall: it lies whole on the spine wall."));
}

void BoxPanel::choiceMade(scene::Product before, engine::Proportions was) {
    product_ = dressed();
    showControls();
    if (product_ == before && proportions_ == was) return;
    showMessage({});
    emit changed();
}

void BoxPanel::pickWallColour() {
    const QColor chosen = chooseColour(wall_, this, QStringLiteral("Wall Colour"));
    if (!chosen.isValid()) return;
    wall_ = chosen.toRgb();
    choiceMade(product_);
}

void BoxPanel::pickPagesColour() {
    const QColor chosen = chooseColour(toQColor(pages_), this, QStringLiteral("Page Colour"));
    if (!chosen.isValid()) return;
    pages_ = toColour(chosen.toRgb());
    choiceMade(product_);
}

void BoxPanel::setProduct(const engine::Proportions& proportions, const scene::Product& product,
                          bool spineFitGiven, bool cover) {
    proportions_ = proportions;
    product_ = product;
    product_.ownBack = false;
    takeChoices(proportions_, product_, spineFitGiven, cover);
    showMessage({});
    showProportions();
    showControls();
}

void BoxPanel::setProportions(const engine::Proportions& proportions) {
    engine::checkProportions(proportions.width, proportions.height, proportions.depth);
    showMessage({});
    if (proportions == proportions_) return;
    proportions_ = given_ = proportions;
    product_ = dressed();
    showProportions();
    showControls();
    emit changed();
}

void BoxPanel::showBack(const QImage& preview) {
    BackPreview->setPicture(preview);
    // With no back picture the back already shows the front, so there is nothing to reset.
    SameAsFront->setEnabled(!preview.isNull());
}

void BoxPanel::showAutoWall(const QColor& colour) {
    autoWall_ = colour.toRgb();
    showControls();
}
