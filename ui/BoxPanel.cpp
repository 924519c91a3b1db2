/*
 * Keeps one product and its three proportions in step with the controls of a tool window. User
 * input goes through a handler that builds a changed copy, compares it with the stored value,
 * stores it, refreshes the controls and only then emits changed(). Proportions are also checked
 * first, and a refused number is put back. The refresh functions showProportions and showControls
 * write to the spin boxes and combos with signals blocked, so showing a value never counts as a
 * user action. Listeners can therefore read proportions() and product() inside changed() and find
 * them agreeing with the controls.
 */
#include "BoxPanel.h"

#include "ColourButton.h"
#include "ImageView.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Combo entries, in the order of their indexes.
enum ShapeIndex { BoxShape, BookShape };
// Each enum must follow the order of its combo's addItems call: WallFit is 1 because "Wall" is the
// second string given to SpineFit. Reordering one without the other would silently swap the
// choices.
enum FitIndex { AroundFit, WallFit };
enum SideIndex { LeftSide, RightSide };
enum WallIndex { AutoWall, ColourWall };

} // namespace

ProportionBox::ProportionBox(QWidget* parent) : QDoubleSpinBox(parent) {
    // A spin box keeps its value to its decimals: six hold the default box's 5.864582 and
    // 2.450944 as they are. The range only keeps typing sane; how far apart the three may be
    // is the panel's to check.
    setDecimals(6);
    // The lower limit also keeps zero and negative numbers from being entered at all.
    setRange(0.001, 1e6);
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

BoxPanel::BoxPanel(const engine::Proportions& proportions, const scene::Product& product,
                   QWidget* parent)
    : QWidget(parent, Qt::Tool), chooseColour(askColour), proportions_(proportions),
      product_(product) {
    product_.ownBack = false;
    // A product without a wall colour leaves wall_ at its initial grey, which is what "Colour"
    // then starts from.
    if (product_.wall) wall_ = toQColor(*product_.wall);
    setObjectName(QStringLiteral("BoxPanel"));
    setWindowTitle(QStringLiteral("Box"));
    auto* form = new QFormLayout(this);

    ShapeKind = new QComboBox(this);
    ShapeKind->setObjectName(QStringLiteral("ShapeKind"));
    ShapeKind->addItems({QStringLiteral("Box"), QStringLiteral("Book")});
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
    // The row's field is a layout, for which the form sets no buddy, so the label's mnemonic needs
    // one set by hand. The walls and back rows do the same.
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
    // Together with the word wrap, this makes a long message grow downwards instead of widening
    // the panel.
    ProportionsMessage->setMaximumWidth(320);
    form->addRow(ProportionsMessage);

    SpineFit = new QComboBox(this);
    SpineFit->setObjectName(QStringLiteral("SpineFit"));
    SpineFit->addItems({QStringLiteral("Around"), QStringLiteral("Wall")});
    SpineFit->setToolTip(QStringLiteral("Around: the side picture runs once around the box. "
                                        "Wall: it lies whole on the spine wall."));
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
    // Stays disabled until showBack receives a picture.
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
    // A tool window has no Cancel button; Escape puts it away as it would a dialog.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);

    // The controls show the product the panel starts from before any handler is bound.
    showProportions();
    showControls();

    // Bound last because addItems on an empty combo already selects entry 0 and signals it; bound
    // earlier, comboChosen would read combos that do not exist yet. FromPictures, LoadBack and
    // SameAsFront get no handler here.
    for (QComboBox* combo : {ShapeKind, SpineFit, SpineSide, WallKind})
        connect(combo, &QComboBox::currentIndexChanged, this, &BoxPanel::comboChosen);
    connect(WallColour, &QPushButton::clicked, this, &BoxPanel::pickWallColour);
    connect(PagesColour, &QPushButton::clicked, this, &BoxPanel::pickPagesColour);
}

ProportionBox* BoxPanel::addProportion(const char* name, const QString& accessibleName) {
    auto* box = new ProportionBox(this);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(accessibleName);
    box->setToolTip(accessibleName);
    // Unlike the combos, this is bound while the panel is still being built. Until
    // ProportionsMessage exists, nothing may change a box's value with its signals on, because
    // proportionTyped writes to that label.
    connect(box, &QDoubleSpinBox::valueChanged, this,
            [this, box](double value) { proportionTyped(box, value); });
    return box;
}

void BoxPanel::proportionTyped(ProportionBox* box, double value) {
    // Starts from the stored numbers, not from the other two boxes, so those keep digits their
    // boxes round away.
    engine::Proportions p = proportions_;
    (box == BoxWidth ? p.width : box == BoxHeight ? p.height : p.depth) = value;
    try {
        engine::checkProportions(p.width, p.height, p.depth);
    } catch (const engine::ShotError& e) {
        // The box stays as it was, and so does the number: the controls never show a box the
        // view does not.
        ProportionsMessage->setText(QString::fromStdString(e.what()));
        // Puts the last accepted number back with signals blocked; otherwise setValue would
        // re-enter this method, which could clear the message just set.
        showProportions();
        return;
    }
    ProportionsMessage->clear();
    if (p == proportions_) return;
    proportions_ = p;
    emit changed();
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

void BoxPanel::showControls() {
    {
        // Without the blockers the first setCurrentIndex could run comboChosen while the other
        // combos still show the old product, and that mixture would overwrite product_. The inner
        // scope ends the blocking once all four are set.
        const QSignalBlocker q1(ShapeKind), q2(SpineFit), q3(SpineSide), q4(WallKind);
        ShapeKind->setCurrentIndex(product_.shape == scene::Shape::Book ? BookShape : BoxShape);
        SpineFit->setCurrentIndex(product_.spineFit == scene::SpineFit::Wall ? WallFit : AroundFit);
        SpineSide->setCurrentIndex(product_.spine == scene::SpineSide::Right ? RightSide
                                                                             : LeftSide);
        WallKind->setCurrentIndex(product_.wall ? ColourWall : AutoWall);
    }
    // The swatch shows wall_ even under "Auto", when the button is disabled, so the user sees
    // which colour "Colour" would bring back.
    showColour(WallColour, wall_);
    WallColour->setEnabled(product_.wall.has_value());
    showColour(PagesColour, toQColor(product_.pages));
    // The page block is a book's alone.
    PagesColour->setEnabled(product_.shape == scene::Shape::Book);
}

void BoxPanel::comboChosen() {
    // Rereads all four combos whichever one changed; working on a copy carries over the fields
    // they do not show, such as the page colour.
    scene::Product p = product_;
    p.shape = ShapeKind->currentIndex() == BookShape ? scene::Shape::Book : scene::Shape::Box;
    p.spineFit =
        SpineFit->currentIndex() == WallFit ? scene::SpineFit::Wall : scene::SpineFit::Around;
    p.spine =
        SpineSide->currentIndex() == RightSide ? scene::SpineSide::Right : scene::SpineSide::Left;
    p.wall.reset();
    if (WallKind->currentIndex() == ColourWall) p.wall = toColour(wall_);
    // Must be compared before product_ is overwritten. It is false when pickWallColour comes here
    // with the colour already in use, and then no changed() goes out.
    const bool differs = p != product_;
    product_ = p;
    showControls();
    if (differs) emit changed();
}

// The button is enabled only while the product has a wall colour, so WallKind stands at "Colour"
// and comboChosen copies the new wall_ into the product.
void BoxPanel::pickWallColour() {
    const QColor chosen = chooseColour(wall_, this, QStringLiteral("Wall Colour"));
    if (!chosen.isValid()) return;
    // A QColor may be held in another model such as HSV; converting keeps wall_ in the RGB form
    // that toQColor gives.
    wall_ = chosen.toRgb();
    comboChosen();
}

void BoxPanel::pickPagesColour() {
    const QColor chosen =
        chooseColour(toQColor(product_.pages), this, QStringLiteral("Page Colour"));
    if (!chosen.isValid()) return;
    const scene::Colour pages = toColour(chosen.toRgb());
    // Picking the colour already in use is no change and emits nothing.
    if (pages == product_.pages) return;
    product_.pages = pages;
    showControls();
    emit changed();
}

void BoxPanel::setProduct(const engine::Proportions& proportions, const scene::Product& product) {
    proportions_ = proportions;
    product_ = product;
    product_.ownBack = false;
    // When the new product has no wall colour, the one picked earlier stays ready for "Colour".
    if (product_.wall) wall_ = toQColor(*product_.wall);
    ProportionsMessage->clear();
    showProportions();
    showControls();
}

void BoxPanel::setProportions(const engine::Proportions& proportions) {
    // Comes before any assignment, so a throw leaves the numbers, the controls and the message as
    // they were.
    engine::checkProportions(proportions.width, proportions.height, proportions.depth);
    // An earlier refusal is cleared even when the accepted proportions equal the stored ones.
    ProportionsMessage->clear();
    if (proportions == proportions_) return;
    proportions_ = proportions;
    showProportions();
    emit changed();
}

void BoxPanel::showBack(const QImage& preview) {
    BackPreview->setPicture(preview);
    // With no back picture the back already shows the front, so there is nothing to reset.
    SameAsFront->setEnabled(!preview.isNull());
}
