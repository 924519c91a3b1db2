/*
 * Shows a set of products in a tool window and reports what the user changes by signals, without
 * applying the changes itself. showSet takes in a set, keeps copies in set_ and dimensions_, and
 * refills the list, the arrangement and, through showProduct, the rows of the chosen product.
 * Edits of the dimensions and the arrangement are compared with those copies, so a value equal to
 * the shown one is not reported. The combo and number boxes are blocked while these methods fill
 * them, otherwise showing a set would look like the user changing it.
 */
#include "ProductsPanel.h"

#include "GrowingMessage.h"
#include "ShapeChoices.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The entries of LayoutKind follow this order, and their indexes are turned back into layouts
// through it.
constexpr scene::Layout kLayouts[] = {scene::Layout::Row, scene::Layout::Fan, scene::Layout::Stack,
                                      scene::Layout::Slipcase, scene::Layout::Leaning};

// The list shows this many products before it scrolls.
constexpr int kListRows = 5;

QString fileName(const std::string& path) {
    return QFileInfo(QFile::decodeName(path.c_str())).fileName();
}

QString pictureName(const std::optional<std::string>& file, const QString& without) {
    return file ? fileName(*file) : without;
}

template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

ArrangementBox::ArrangementBox(double lowest, double highest, const QString& suffix,
                               QWidget* parent)
    : QDoubleSpinBox(parent), lowest_(lowest) {
    setDecimals(2);
    // One step below the lowest value stands for none, which the box shows as "Auto".
    setRange(lowest - 1, highest);
    setSpecialValueText(QStringLiteral("Auto"));
    setSuffix(suffix);
    // Without this, valueChanged would fire while a number is being typed; now it waits for Enter,
    // a step or the loss of focus.
    setKeyboardTracking(false);
}

// Anything under lowest_ counts as none, not just the minimum: for a gap, whose lowest is 0 and
// minimum -1, both -1 and -0.5 give none.
std::optional<double> ArrangementBox::number() const {
    if (value() < lowest_) return std::nullopt;
    return value();
}

// None is shown by going to the minimum, where the special text appears. The blocked signals keep
// this from counting as an edit.
void ArrangementBox::showNumber(std::optional<double> value) {
    const QSignalBlocker quiet(this);
    setValue(value.value_or(minimum()));
}

// The child widgets are deleted after this class's own members are gone. A line edit that loses
// focus on the way out can emit editingFinished, whose handler reads dimensions_, so the
// connection is cut while the members still exist.
ProductsPanel::~ProductsPanel() {
    Dimensions->disconnect(this);
}

ProductsPanel::ProductsPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("ProductsPanel"));
    setWindowTitle(QStringLiteral("Products"));
    auto* column = new QVBoxLayout(this);

    ProductList = named(new QListWidget(this), "ProductList");
    auto* listLabel = new QLabel(QStringLiteral("&Products:"), this);
    listLabel->setBuddy(ProductList);
    ProductList->setFixedHeight(ProductList->fontMetrics().height() * kListRows +
                                2 * ProductList->frameWidth() + 8);
    column->addWidget(listLabel);
    column->addWidget(ProductList);
    AddProduct = named(new QPushButton(QStringLiteral("&Add"), this), "AddProduct");
    RemoveProduct = named(new QPushButton(QStringLiteral("Re&move"), this), "RemoveProduct");
    MoveUp = named(new QPushButton(QStringLiteral("&Up"), this), "MoveProductUp");
    MoveDown = named(new QPushButton(QStringLiteral("Do&wn"), this), "MoveProductDown");
    auto* listButtons = new QHBoxLayout;
    for (QPushButton* b : {AddProduct, RemoveProduct, MoveUp, MoveDown})
        listButtons->addWidget(b);
    column->addLayout(listButtons);

    auto* product = new QFormLayout;
    column->addLayout(product);
    const auto pictureRow = [this, product](const QString& caption, QLabel*& name,
                                            const char* nameName, QPushButton*& button,
                                            const QString& buttonText, const char* buttonName) {
        name = named(new QLabel(this), nameName);
        name->setMinimumWidth(120);
        button = named(new QPushButton(buttonText, this), buttonName);
        auto* row = new QHBoxLayout;
        row->addWidget(name, 1);
        row->addWidget(button);
        product->addRow(caption, row);
    };
    pictureRow(QStringLiteral("Front:"), FrontName, "ProductFrontName", LoadFront,
               QStringLiteral("Load &Front..."), "LoadProductFront");
    pictureRow(QStringLiteral("Spine:"), SpineName, "ProductSpineName", LoadSpine,
               QStringLiteral("Load Sp&ine..."), "LoadProductSpine");
    pictureRow(QStringLiteral("Back:"), BackName, "ProductBackName", LoadBack,
               QStringLiteral("Load &Back..."), "LoadProductBack");
    LoadCover = named(new QPushButton(QStringLiteral("Load &Cover..."), this), "LoadProductCover");
    LoadCover->setToolTip(
        QStringLiteral("A print-ready full cover in place of the three pictures"));
    product->addRow(QString(), LoadCover);

    ShapeKind = named(new QComboBox(this), "ProductShape");
    addShapeChoices(ShapeKind);
    product->addRow(QStringLiteral("&Shape:"), ShapeKind);
    Dimensions = named(new QLineEdit(this), "ProductDimensions");
    Dimensions->setToolTip(QStringLiteral(
        "Width x height x depth and a unit: 6x9x0.9in, 135x190x14mm, 13.5x19x1.4cm. Empty: the "
        "product's own proportions, 9 in at the larger of width and height"));
    auto* dimensionsLabel = new QLabel(QStringLiteral("&Dimensions:"), this);
    dimensionsLabel->setBuddy(Dimensions);
    product->addRow(dimensionsLabel, Dimensions);
    Message = named(new QLabel(this), "ProductsMessage");
    Message->setWordWrap(true);
    Message->setMaximumWidth(320);
    Message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    product->addRow(Message);

    auto* arrangement = new QFormLayout;
    column->addLayout(arrangement);
    LayoutKind = named(new QComboBox(this), "ArrangementKind");
    for (const scene::Layout layout : kLayouts) {
        QString text = QLatin1String(scene::layoutText(layout));
        text[0] = text[0].toUpper();
        LayoutKind->addItem(text);
    }
    arrangement->addRow(QStringLiteral("A&rrangement:"), LayoutKind);
    // The ranges a scene file takes.
    Gap = named(new ArrangementBox(0, 10000, QStringLiteral(" mm"), this), "ArrangementGap");
    Gap->setToolTip(QStringLiteral("Between neighbours; Auto: the arrangement's own"));
    arrangement->addRow(QStringLiteral("&Gap:"), Gap);
    Angle = named(new ArrangementBox(-90, 90, QStringLiteral("°"), this), "ArrangementAngle");
    Angle->setToolTip(QStringLiteral("Row: every product's turn; fan: the step from one to the "
                                     "next; stack: the largest twist; leaning: the lean. Auto: "
                                     "the arrangement's own"));
    arrangement->addRow(QStringLiteral("A&ngle:"), Angle);
    column->addStretch(1);
    // A tool window has no Cancel button; Escape puts it away as it would a dialog.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);

    // Fills the empty panel before any handler below is connected, so no edit is reported; -1
    // leaves no product chosen and its rows greyed.
    showSet(set_, dimensions_, -1);

    connect(ProductList, &QListWidget::currentRowChanged, this, &ProductsPanel::showProduct);
    connect(ShapeKind, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit shapeChosen(shapeOfEntry(index)); });
    // editingFinished also comes when the field merely loses focus, so text equal to what was
    // shown is dropped. QStringList::value gives an empty string for a row past the end.
    connect(Dimensions, &QLineEdit::editingFinished, this, [this] {
        const int at = chosen();
        if (at < 0 || Dimensions->text() == dimensions_.value(at)) return;
        emit dimensionsEntered(Dimensions->text());
    });
    connect(LayoutKind, &QComboBox::currentIndexChanged, this, &ProductsPanel::arrangementEdited);
    for (ArrangementBox* box : {Gap, Angle})
        connect(box, &QDoubleSpinBox::valueChanged, this, &ProductsPanel::arrangementEdited);
}

void ProductsPanel::showSet(const engine::Shot& set, const QStringList& dimensions, int chosen) {
    // Both copies are replaced first, since chosen and showProduct read them rather than the
    // arguments.
    set_ = set;
    dimensions_ = dimensions;
    {
        // clear and setCurrentRow could each call showProduct through currentRowChanged, the first
        // before the list is rebuilt; it is called once at the end instead.
        const QSignalBlocker quiet(ProductList);
        ProductList->clear();
        for (std::size_t i = 0; i < set.products.size(); ++i) {
            const engine::Shot& p = set.products[i];
            // The full cover names the product when there is one, else the front picture: a second
            // product with the cover wrap.pdf is listed as "2. wrap.pdf".
            const QString name = p.coverPicture
                                     ? fileName(*p.coverPicture)
                                     : pictureName(p.mainPicture, QStringLiteral("built-in"));
            ProductList->addItem(QStringLiteral("%1. %2").arg(i + 1).arg(name));
        }
        ProductList->setCurrentRow(chosen);
    }
    const int n = static_cast<int>(set.products.size());
    AddProduct->setEnabled(n < engine::kMostSceneProducts);
    {
        const QSignalBlocker quiet(LayoutKind);
        const auto* at =
            std::find(std::begin(kLayouts), std::end(kLayouts), set.arrangement.layout);
        LayoutKind->setCurrentIndex(static_cast<int>(at - std::begin(kLayouts)));
    }
    Gap->showNumber(set.arrangement.gap);
    Angle->showNumber(set.arrangement.angle);
    showProduct();
}

// Gives the row only if set_ has a product for it, so callers can index set_.products with any
// result that isn't -1.
int ProductsPanel::chosen() const {
    const int row = ProductList->currentRow();
    return row >= 0 && row < static_cast<int>(set_.products.size()) ? row : -1;
}

void ProductsPanel::showProduct() {
    const int at = chosen();
    const int n = static_cast<int>(set_.products.size());
    RemoveProduct->setEnabled(at >= 0);
    MoveUp->setEnabled(at > 0);
    // The last product can't go down: of 3 products, row 2 fails 2 + 1 < 3, while row 1 passes.
    MoveDown->setEnabled(at >= 0 && at + 1 < n);
    for (QWidget* w : std::initializer_list<QWidget*>{LoadFront, LoadSpine, LoadBack, LoadCover,
                                                      ShapeKind, Dimensions})
        w->setEnabled(at >= 0);
    if (at < 0) {
        for (QLabel* name : {FrontName, SpineName, BackName})
            name->clear();
        Dimensions->clear();
        Dimensions->setPlaceholderText({});
        return;
    }
    const engine::Shot& p = set_.products[static_cast<std::size_t>(at)];
    if (p.coverPicture) {
        const QString cover = QStringLiteral("cover %1").arg(fileName(*p.coverPicture));
        for (QLabel* name : {FrontName, SpineName, BackName})
            name->setText(cover);
    } else {
        FrontName->setText(pictureName(p.mainPicture, QStringLiteral("built-in")));
        SpineName->setText(pictureName(p.sidePicture, QStringLiteral("built-in")));
        BackName->setText(pictureName(p.backPicture, QStringLiteral("none")));
    }
    {
        // Without the blocker, choosing another product with a different shape would emit
        // shapeChosen as if the user had picked that shape.
        const QSignalBlocker quiet(ShapeKind);
        ShapeKind->setCurrentIndex(shapeEntry(p.product.shape));
    }
    // A full cover's trim and spine give its size.
    Dimensions->setEnabled(!p.coverPicture);
    // setText does not emit editingFinished, so this field needs no blocker.
    Dimensions->setText(dimensions_.value(at));
    Dimensions->setPlaceholderText(p.coverPicture ? QStringLiteral("from the cover")
                                                  : QStringLiteral("e.g. 6x9x0.9in"));
}

void ProductsPanel::arrangementEdited() {
    // A number below the lowest one taken stands for none, and shows so.
    for (ArrangementBox* box : {Gap, Angle})
        if (!box->number() && box->value() != box->minimum()) box->showNumber(std::nullopt);
    // Starts from the shown arrangement, so that whatever else it holds is kept.
    scene::Arrangement a = set_.arrangement;
    // An index of -1, for no entry, is clamped to the first layout, as it would otherwise read
    // before the array.
    a.layout = kLayouts[std::clamp(LayoutKind->currentIndex(), 0,
                                   static_cast<int>(std::size(kLayouts)) - 1)];
    a.gap = Gap->number();
    a.angle = Angle->number();
    // This method doesn't change set_, so edits are compared with the arrangement last shown until
    // showSet brings another. Nothing is emitted when the boxes already agree with it, as after a
    // number that went back to Auto.
    if (a == set_.arrangement) return;
    emit arrangementChosen(a);
}

// The helper keeps the window's earlier height in heightBeforeMessage_ between calls, so that an
// empty text can restore it.
void ProductsPanel::showMessage(const QString& text) {
    showGrowingMessage(this, Message, text, heightBeforeMessage_);
}
