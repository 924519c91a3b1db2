#include "AppForm.h"

#include "BoxPanel.h"
#include "BusyCursor.h"
#include "ColourButton.h"
#include "Cover.h"
#include "CoverDialog.h"
#include "DataFolder.h"
#include "Decode.h"
#include "EnvironmentFiles.h"
#include "ErrorDisplay.h"
#include "ExportSize.h"
#include "FileWrite.h"
#include "Identity.h"
#include "ImageError.h"
#include "ImageView.h"
#include "OpenViewUrl.h"
#include "Pdf.h"
#include "Png.h"
#include "ShapeChoices.h"
#include "Shot.h"
#include "ShotSettings.h"
#include "SpinBox.h"
#include "StudioPanel.h"
#include "TrackBar.h"
#include "Viewport3D.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

TAppForm* AppForm = nullptr;

namespace {

// The preview's copy of a picture: every pixel opaque, as if laid over black, so fully
// transparent pixels show black. An opaque picture is shared, not copied.
QImage opaqueOverBlack(const QImage& picture) {
    const int width = picture.width(), height = picture.height();
    const auto hasTransparency = [&] {
        for (int y = 0; y < height; ++y) {
            const uchar* p = picture.constScanLine(y);
            for (int x = 0; x < width; ++x)
                if (p[4 * x + 3] != 255) return true;
        }
        return false;
    };
    if (!hasTransparency()) return picture;
    // Premultiplied colours already are the picture over black; only alpha has to change.
    QImage opaque = picture.copy();
    for (int y = 0; y < height; ++y) {
        uchar* p = opaque.scanLine(y);
        for (int x = 0; x < width; ++x)
            p[4 * x + 3] = 255;
    }
    return opaque;
}

// The one local file a drag carries, or empty text.
QString droppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return {};
    const QUrl url = mime->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace

QString productSlug(const QString& productName) {
    QString slug = productName;
    for (QChar& c : slug) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
        else if (c == QLatin1Char(' '))
            c = QLatin1Char('-');
    }
    return slug;
}

QString TAppForm::helpAddress() {
    return QStringLiteral(VELTRANO_WEBSITE "help/") + productSlug(ProductName) + QLatin1Char('/');
}

QString TAppForm::aboutText() {
    return AppTitle + QLatin1Char(' ') + AppVersion + QStringLiteral("\r\r") +
           QStringLiteral(VELTRANO_WEBDOMAIN);
}

TAppForm::~TAppForm() = default;

void TAppForm::bindHandlers() {
    connect(TrackBar1, &TrackBar::changed, this, &TAppForm::TrackBar1Change);
    connect(TrackBar2, &TrackBar::changed, this, &TAppForm::TrackBar2Change);
    connect(TrackBar3, &TrackBar::changed, this, &TAppForm::TrackBar3Change);
    connect(SpinBox1, &SpinBox::changed, this, &TAppForm::SpinBox1Change);
    connect(SpinBox2, &SpinBox::changed, this, &TAppForm::SpinBox2Change);
    // Each runs on both checking and unchecking; Qt unchecks the old button first.
    connect(RadioButton1, &QRadioButton::toggled, this, &TAppForm::RadioButton1Change);
    connect(RadioButton2, &QRadioButton::toggled, this, &TAppForm::RadioButton2Change);
    connect(Viewport3D1, &Viewport3D::mouseWheel, this,
            [this](int delta, bool& handled) { Viewport3D1MouseWheel({}, delta, handled); });
    connect(Viewport3D1, &Viewport3D::mouseDown, this, &TAppForm::Viewport3D1MouseDown);
    connect(Viewport3D1, &Viewport3D::mouseMove, this, &TAppForm::Viewport3D1MouseMove);
    connect(Button1, &QPushButton::clicked, this,
            reportingFailures(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this,
            reportingFailures(this, [this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this,
            reportingFailures(this, [this] { Button3Click(); }));
    connect(MenuItem2, &QAction::triggered, this, &TAppForm::MenuItem2Click);
    connect(MenuItem5, &QAction::triggered, this, &TAppForm::MenuItem5Click);
    connect(MenuItem4, &QAction::triggered, this, &TAppForm::MenuItem4Click);
    connect(StudioMenuItem, &QAction::triggered, this, &TAppForm::StudioMenuItemClick);
    connect(BoxMenuItem, &QAction::triggered, this, &TAppForm::BoxMenuItemClick);
    connect(LoadCoverMenuItem, &QAction::triggered, this,
            reportingFailures(this, [this] { LoadCoverClick(); }));
    connect(ProductsMenuItem, &QAction::triggered, this, &TAppForm::ProductsMenuItemClick);
    connect(OpenSceneMenuItem, &QAction::triggered, this,
            reportingFailures(this, [this] { OpenSceneClick(); }));
    connect(SaveSceneMenuItem, &QAction::triggered, this,
            reportingFailures(this, [this] { SaveSceneClick(); }));
}

void TAppForm::redraw() {
    Viewport3D1->update();
}

void TAppForm::FormCreate() {
    CompanyName = QStringLiteral("QUINTOR");
    ProductName = QStringLiteral("Veltrano");
    AppVersion = GetAppVersion();
    AppTitle = CompanyName + QStringLiteral(" - ") + ProductName;
    setWindowTitle(AppTitle);

    ChooseDataFolder(ProgramFolder);

    loadStartupPicture(QStringLiteral("main.bmp"), MainTexture, Image1);
    loadStartupPicture(QStringLiteral("side.bmp"), SideTexture, Image2);

    showRadius(static_cast<double>(Box.XRadius * 10.0f));
    SpinBox2->setValueF(static_cast<double>(CameraZ.angleOfView()));
}

namespace {

// The view's renderer sets the limit; without a renderer nothing is drawn, and any sane cap does.
int pictureLimit(const Viewport3D* view) {
    return view->maxBitmapSize() > 0 ? view->maxBitmapSize() : 16384;
}

} // namespace

QImage TAppForm::decodePicture(const QString& filename, image::Warnings& warnings) const {
    // Drawn for the view "Export Image..." would write, as veltrano-render draws it for that view,
    // so that both give the same file.
    const int edge =
        engine::pictureEdgeFor(viewShot(), engine::kMostPictureEdge, render::kMaxViewEdge);
    return image::decodePictureData(
        image::readPictureFile(QFile::encodeName(filename).toStdString()), filename,
        pictureLimit(Viewport3D1), image::kMaxDecodedPixels, &warnings, edge);
}

void TAppForm::showWarnings(const image::Warnings& warnings) {
    shownWarnings_ = warnings;
    QStringList lines;
    for (const std::string& w : warnings)
        lines << QString::fromStdString(w);
    // The bar is there only while there is something to say, below the client area, which
    // keeps its size: the window grows by the bar and shrinks back.
    QStatusBar* bar =
        findChild<QStatusBar*>(QStringLiteral("StatusBar"), Qt::FindDirectChildrenOnly);
    if (lines.isEmpty()) {
        if (bar && bar->isVisible()) {
            const int h = bar->height();
            bar->hide();
            resize(width(), height() - h);
        }
        return;
    }
    if (!bar) {
        bar = statusBar();
        bar->setObjectName(QStringLiteral("StatusBar"));
        bar->setSizeGripEnabled(false);
        bar->hide();
    }
    if (!bar->isVisible()) {
        const int h = bar->sizeHint().height();
        bar->show();
        resize(width(), height() + h);
    }
    bar->showMessage(lines.join(QStringLiteral("; ")));
    bar->setToolTip(lines.join(QLatin1Char('\n')));
}

void TAppForm::sayCuts(const image::Warnings& before, const image::Warnings& now) {
    if (!now.empty()) {
        showWarnings(now);
        return;
    }
    // Only a cut the bar still tells of is taken back: any other warning stays until its own
    // matter changes.
    const bool told = std::any_of(before.begin(), before.end(), [this](const std::string& w) {
        return std::find(shownWarnings_.begin(), shownWarnings_.end(), w) != shownWarnings_.end();
    });
    if (told) showWarnings({});
}

QImage TAppForm::ImageLoadFromFile(const QString& filename, ImageView* MyImage) {
    image::Warnings warnings;
    QImage picture = decodePicture(filename, warnings);
    // The box takes the picture before the preview does: a picture the renderer refuses then
    // leaves both as they were.
    TextureMaterialSource* texture = MyImage == Image1 ? MainTexture : SideTexture;
    texture->setTexture(picture);
    MyImage->setPicture(opaqueOverBlack(picture));
    dropCover();
    if (texture == MainTexture) {
        // A device's screen and a jewel case's booklet lay the front picture in its own
        // proportions.
        applyProduct();
        warnings.insert(warnings.end(), frontCuts_.begin(), frontCuts_.end());
    }
    showWarnings(warnings);
    return picture;
}

void TAppForm::loadPicture(const QString& filename, ImageView* preview) {
    BusyCursor busy;
    // One read and one decode feed both the preview and the box, so the two always agree, and
    // a failure changes neither.
    ImageLoadFromFile(filename, preview);
}

void TAppForm::loadStartupPicture(const QString& name, TextureMaterialSource* texture,
                                  ImageView* preview) {
    const QString path = ProgramFolder + name;
    // Follows links; a folder or an unreachable link of that name counts as missing.
    if (!QFileInfo(path).isFile()) return;
    image::Warnings warnings;
    const QImage picture = decodePicture(path, warnings);
    texture->setTexture(picture);
    preview->setPicture(opaqueOverBlack(picture));
    if (!warnings.empty()) showWarnings(warnings);
}

void TAppForm::Button3Click() {
    const QString fileName = executeDialog(OpenDialog1);
    if (!fileName.isEmpty()) loadPicture(fileName, Image1);
}

void TAppForm::Button2Click() {
    const QString fileName = executeDialog(OpenDialog1);
    if (!fileName.isEmpty()) loadPicture(fileName, Image2);
}

void TAppForm::Button1Click() {
    const QString fileName = executeDialog(SaveDialog1);
    if (fileName.isEmpty()) return;
    BusyCursor busy;
    if (!SceneSet.products.empty()) {
        exportScene(QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString());
        return;
    }
    Viewport3D1->requireRenderer();
    // The view drawn afresh at its size times the display scale, through the same renderer,
    // encoder and writer as veltrano-render, so both give the same file for the same view.
    const QSize size = Viewport3D1->framePixelSize();
    if (size.isEmpty()) throw image::BitmapSavingFailed("Error saving Bitmap to png");
    // The view still shows the box whole where the studio frame cannot fill it, and the box
    // from inside where it reaches the camera; a file is refused there, as veltrano-render
    // refuses it.
    engine::checkView(scene, size.width(), size.height());
    const std::string path =
        QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
    // A view too large to hold whole goes into its file band by band, by veltrano-render's own
    // writer, from the shot its settings file holds: the same pixels, and the same bytes.
    const engine::Shot shot = viewShot();
    if (engine::framingOf(shot, size.width(), size.height(), Viewport3D1->maxBitmapSize(),
                          render::kMaxViewEdge) == engine::Framing::Bands) {
        image::writeFileAtomically(path, [&](const image::ByteSink& sink) {
            Viewport3D1->useRenderer([&](render::Renderer& renderer) {
                engine::renderShotToPng(renderer, shot, size.width(), size.height(), sink);
            });
        });
        return;
    }
    const auto png = image::encodePng(Viewport3D1->renderImage(size.width(), size.height()));
    image::writeFileAtomically(path, png);
}

void TAppForm::TrackBar1Change() {
    Box.setRotationAngleX(static_cast<float>(TrackBar1->value()));
    redraw();
}

void TAppForm::TrackBar2Change() {
    Box.setRotationAngleY(static_cast<float>(TrackBar2->value()));
    redraw();
}

void TAppForm::TrackBar3Change() {
    Box.setRotationAngleZ(static_cast<float>(TrackBar3->value()));
    redraw();
}

void TAppForm::SpinBox1Change() {
    if (!followingRadius_) radiusGiven_ = true;
    Box.XRadius = static_cast<float>(SpinBox1->value() / 10.0);
    Box.YRadius = static_cast<float>(SpinBox1->value() / 10.0);
    redraw();
}

void TAppForm::SpinBox2Change() {
    if (CameraZ.setAngleOfView(static_cast<float>(SpinBox2->value()))) redraw();
}

void TAppForm::RadioButton1Change() {
    Box.Corners = scene::TopLeft;
    redraw();
}

void TAppForm::RadioButton2Change() {
    Box.Corners = scene::TopRight;
    redraw();
}

void TAppForm::Viewport3D1MouseWheel(Qt::KeyboardModifiers, int wheelDelta, bool&) {
    const double angle = CameraZ.angleOfView();
    if (CameraZ.setAngleOfView(static_cast<float>(wheelDelta > 0 ? angle + 1 : angle - 1))) {
        redraw();
    }
    SpinBox2->setValueF(CameraZ.angleOfView());
}

void TAppForm::Viewport3D1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, float x, float y) {
    MyMouseDown(x, y);
}

void TAppForm::Viewport3D1MouseMove(Qt::KeyboardModifiers shift, float x, float y) {
    MyMouseMove(shift, x, y);
}

void TAppForm::BoxMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, float x, float y) {
    MyMouseDown(x, y);
}

void TAppForm::BoxMouseMove(Qt::KeyboardModifiers shift, float x, float y) {
    MyMouseMove(shift, x, y);
}

void TAppForm::MyMouseDown(float x, float y) {
    FDown = QPointF(x, y);
}

void TAppForm::MyMouseMove(Qt::KeyboardModifiers, float, float) {}

void TAppForm::MenuItem2Click() {
    close();
}

void TAppForm::MenuItem5Click() {
    try {
        OpenUrl(helpAddress());
    } catch (...) {
        // Online Help never reports a failure: what the desktop does with it is its matter.
    }
}

void TAppForm::MenuItem4Click() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    aboutText().replace(QLatin1Char('\r'), QLatin1Char('\n')), QMessageBox::Ok,
                    this);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.exec();
}

void TAppForm::StudioMenuItemClick() {
    if (!StudioWindow) {
        buildStudioWindow();
        // The view and "Export Image..." both draw scene.studio, so both follow the panel.
        connect(StudioWindow, &StudioPanel::changed, this, [this] {
            scene.studio = StudioWindow->studio();
            redraw();
        });
        bindSettingsButtons(StudioWindow, StudioWindow->SaveSettings, StudioWindow->LoadSettings);
        connect(StudioWindow->EnvironmentFile, &QPushButton::clicked, this,
                reportingFailures(StudioWindow, [this] { EnvironmentFileClick(); }));
        placeBeside(StudioWindow);
    }
    StudioWindow->show();
    StudioWindow->raise();
    StudioWindow->activateWindow();
}

void TAppForm::BoxMenuItemClick() {
    if (!BoxWindow) {
        BoxWindow = new BoxPanel(BoxProportions, BoxProduct, spineFitGiven_, coverShown_, this);
        BoxWindow->showBack(opaqueOverBlack(BackTexture->texture()));
        connect(BoxWindow, &BoxPanel::changed, this, [this] {
            const scene::Shape was = BoxProduct.shape;
            const image::Warnings cutsBefore = frontCuts_;
            BoxProportions = BoxWindow->proportions();
            BoxProduct = BoxWindow->product();
            spineFitGiven_ = BoxWindow->spineFitGiven();
            followRadius();
            applyProduct();
            if (BoxProduct.shape != was) sayCuts(cutsBefore, frontCuts_);
        });
        connect(BoxWindow->FromPictures, &QPushButton::clicked, this,
                reportingFailures(BoxWindow, [this] { FromPicturesClick(); }));
        connect(BoxWindow->LoadBack, &QPushButton::clicked, this,
                reportingFailures(BoxWindow, [this] { LoadBackClick(); }));
        connect(BoxWindow->SameAsFront, &QPushButton::clicked, this,
                reportingFailures(BoxWindow, [this] { SameAsFrontClick(); }));
        bindSettingsButtons(BoxWindow, BoxWindow->SaveSettings, BoxWindow->LoadSettings);
        // Walls without a colour of their own are drawn in the side picture's average: the
        // swatch follows every side picture, from its button, a drop or a full cover.
        const auto showAutoWall = [this] { BoxWindow->showAutoWall(autoWallColour()); };
        showAutoWall();
        connect(SideTexture, &TextureMaterialSource::changed, BoxWindow, showAutoWall);
        placeBeside(BoxWindow);
    }
    BoxWindow->show();
    BoxWindow->raise();
    BoxWindow->activateWindow();
}

void TAppForm::applyProduct() {
    // Through the code veltrano-render takes, so that the view and "Export Image..." give the
    // box it draws, to the last bit of every float.
    engine::Shot shot;
    shot.proportions = BoxProportions;
    shot.product = BoxProduct;
    shot.product.ownBack = !BackTexture->texture().isNull();
    const QImage& front = MainTexture->texture();
    const std::string cut = engine::takeFrontRatio(shot, front.width(), front.height());
    frontCuts_.clear();
    if (!cut.empty()) frontCuts_.push_back(cut);
    const scene::Box shaped = engine::sceneFor(shot).box;
    // A set's box is as large as the whole set, which its products give: the window's own
    // product waits, for the settings file and for when the set is gone.
    if (SceneSet.products.empty()) {
        Box.Width = shaped.Width;
        Box.Height = shaped.Height;
        Box.Depth = shaped.Depth;
        Box.millimetre = shaped.millimetre;
    }
    Box.product = shaped.product;
    // A case's or a device's corners are its mould's: the radius and the direction keep the
    // user's choice, greyed, for a product they shape.
    const bool ownCorners = hasOwnCorners(BoxProduct.shape);
    const QString why =
        ownCorners ? QStringLiteral("A case's or a device's corners are its own; the radius "
                                    "rounds a box's or a book's.")
                   : QString();
    for (QWidget* control : std::initializer_list<QWidget*>{SpinBox1, RadioButton1, RadioButton2}) {
        control->setEnabled(!ownCorners);
        control->setToolTip(why);
    }
    if (BoxWindow) BoxWindow->showAutoWall(autoWallColour());
    redraw();
}

QColor TAppForm::autoWallColour() const {
    if (!BoxProduct.wall && Box.product.wall) return toQColor(*Box.product.wall);
    return spineAverage(SideTexture->texture());
}

void TAppForm::showRadius(double radius) {
    const QScopedValueRollback quiet(followingRadius_, true);
    SpinBox1->setValueF(radius);
}

void TAppForm::followRadius() {
    if (radiusGiven_) return;
    engine::Shot shot;
    shot.proportions = BoxProportions;
    shot.product = BoxProduct;
    engine::followProduct(shot);
    showRadius(shot.radius);
}

void TAppForm::dropCover() {
    if (!coverShown_) return;
    coverShown_ = false;
    BoxProduct.leaves = 0;
    applyProduct();
    if (BoxWindow) BoxWindow->setProduct(BoxProportions, BoxProduct, spineFitGiven_, false);
}

void TAppForm::checkBookDepth(const engine::Shot& shot, const std::string& asked) const {
    // The built-in side picture is square: the book would be as deep as it is high, which
    // veltrano-render refuses for a bound product without a spine picture of its own.
    if (!isBound(shot.product.shape) || !shot.proportions.fromPictures ||
        SideTexture->texture().cacheKey() != builtinSideKey_)
        return;
    const std::string noun = boundNoun(shot.product.shape);
    throw engine::SettingError(asked + " takes the " + noun +
                               "'s depth from the side picture, and the window shows the "
                               "built-in one: load the " +
                               noun + "'s spine with \"Load Side Image...\", or give the " + noun +
                               "'s proportions");
}

void TAppForm::FromPicturesClick() {
    engine::Shot shot;
    shot.proportions.fromPictures = true;
    shot.product.shape = BoxProduct.shape;
    checkBookDepth(shot, std::string("\"From Pictures\" for a ") + boundNoun(shot.product.shape));
    const QImage& main = MainTexture->texture();
    const QImage& side = SideTexture->texture();
    engine::resolveAutoProportions(shot, main.width(), main.height(), side.width(), side.height());
    BoxWindow->setProportions(shot.proportions);
}

void TAppForm::LoadBackClick() {
    const QString fileName = executeDialog(OpenDialog1);
    if (fileName.isEmpty()) return;
    BusyCursor busy;
    image::Warnings warnings;
    const QImage picture = decodePicture(fileName, warnings);
    // The box takes the picture first: one the renderer refuses leaves everything as it was.
    BackTexture->setTexture(picture);
    BoxWindow->showBack(opaqueOverBlack(picture));
    applyProduct();
    dropCover();
    showWarnings(warnings);
}

bool TAppForm::askFullCover(const QByteArray& bytes, const QString& fileName, QWidget* parent,
                            engine::Shot& shot) {
    CoverDialog dialog(FullCoverLayout, FullCoverPaper, parent);
    if (image::isPdf(bytes)) {
        const image::PdfPageInfo page = image::pdfPageInfo(bytes, 1, fileName);
        if (page.trim.set) dialog.followPdfTrimBox(image::displayedRect(page, page.trim).size());
    }
    if (!executeCoverDialog(&dialog)) return false;
    shot.coverLayout = dialog.layout();
    shot.coverPaper = dialog.paper();
    engine::settleCover(shot, {"cover"}, [](std::string_view key) -> std::string {
        if (key == "trim-size") return "Trim size";
        if (key == "bleed") return "Bleed";
        if (key == "spine-width") return "Spine width";
        if (key == "page-count") return "Pages";
        if (key == "paper") return "Paper";
        return "The full cover";
    });
    return true;
}

void TAppForm::LoadCoverClick() {
    const QString fileName = executeDialog(OpenDialog1);
    if (fileName.isEmpty()) return;
    const std::string path = QFile::encodeName(fileName).toStdString();
    const QByteArray bytes = image::readPictureFile(path);
    // Settled as the other front ends settle a cover, so that the settings file saved next and
    // veltrano-render given the same cover make the same book.
    engine::Shot shot = viewShot();
    // A cover's spine lies on its spine wall: an Around chosen for a box gives way to it, as it
    // does to a book, where veltrano-render would refuse the two together.
    if (shot.product.spineFit == scene::SpineFit::Around) shot.spineFitGiven = false;
    shot.coverPicture = path;
    if (!askFullCover(bytes, fileName, this, shot)) return;
    BusyCursor busy;
    const int edge = engine::pictureEdgeFor(shot, engine::kMostPictureEdge, render::kMaxViewEdge);
    image::CoverFaces faces = image::loadCover(bytes, fileName, shot.coverLayout, shot.pdfPage,
                                               edge, image::kMaxDecodedPixels, shot.coverLabels);
    engine::checkProportions(faces.cut.width, faces.cut.height, faces.cut.depth);
    const int limit = pictureLimit(Viewport3D1);
    for (QImage* face : {&faces.front, &faces.spine, &faces.back})
        if (face->width() > limit || face->height() > limit) *face = image::fitInside(*face, limit);

    // The box takes all three before anything else changes; a face the renderer refuses puts
    // back those taken already.
    TextureMaterialSource* textures[] = {MainTexture, SideTexture, BackTexture};
    const QImage pictures[] = {faces.front, faces.spine, faces.back};
    const QImage before[] = {MainTexture->texture(), SideTexture->texture(),
                             BackTexture->texture()};
    int taken = 0;
    try {
        for (; taken < 3; ++taken)
            textures[taken]->setTexture(pictures[taken]);
    } catch (...) {
        while (taken-- > 0)
            textures[taken]->setTexture(before[taken]);
        throw;
    }
    Image1->setPicture(opaqueOverBlack(faces.front));
    Image2->setPicture(opaqueOverBlack(faces.spine));
    if (BoxWindow) BoxWindow->showBack(opaqueOverBlack(faces.back));
    FullCoverLayout = shot.coverLayout;
    FullCoverPaper = shot.coverPaper;
    BoxProportions = {false, faces.cut.width, faces.cut.height, faces.cut.depth};
    // The book the cover makes: its spine on its wall, its page block a line a leaf, and its
    // corners square unless the user rounded them.
    BoxProduct.spineFit = shot.product.spineFit;
    BoxProduct.leaves = shot.product.leaves;
    spineFitGiven_ = shot.spineFitGiven;
    coverShown_ = true;
    showRadius(shot.radius);
    applyProduct();
    if (BoxWindow) BoxWindow->setProduct(BoxProportions, BoxProduct, spineFitGiven_, true);
    faces.warnings.insert(faces.warnings.end(), frontCuts_.begin(), frontCuts_.end());
    showWarnings(faces.warnings);
}

void TAppForm::SameAsFrontClick() {
    BackTexture->setTexture(QImage());
    BoxWindow->showBack(QImage());
    applyProduct();
    dropCover();
}

engine::Shot TAppForm::viewShot() const {
    engine::Shot shot;
    shot.view.x = TrackBar1->value();
    shot.view.y = TrackBar2->value();
    shot.view.z = TrackBar3->value();
    shot.radius = SpinBox1->value();
    shot.roundLeft = RadioButton1->isChecked();
    // The camera, not "Distance:": the wheel takes it past the box's 100.
    shot.view.distance = CameraZ.angleOfView();
    shot.view.width = Viewport3D1->width();
    shot.view.height = Viewport3D1->height();
    shot.view.scale = Viewport3D1->devicePixelRatioF();
    // An export past the renderer's largest bitmap is made smaller; veltrano-render, which draws
    // larger files in bands, gets the size of the window's file itself.
    const QSize pixels = Viewport3D1->framePixelSize();
    const render::PixelSize asked = render::exportPixelSize(shot.view.width, shot.view.height,
                                                            shot.view.scale, render::kMaxViewEdge);
    if (Viewport3D1->maxBitmapSize() > 0 && !pixels.isEmpty() &&
        (pixels.width() != asked.width || pixels.height() != asked.height)) {
        shot.view.width = pixels.width();
        shot.view.height = pixels.height();
        shot.view.scale = 1;
    }
    shot.studio = scene.studio;
    shot.proportions = BoxProportions;
    shot.product = BoxProduct;
    // As drawn: the back's own picture, the front picture's proportions.
    shot.product.ownBack = Box.product.ownBack;
    shot.product.frontRatio = Box.product.frontRatio;
    // A case's or a device's corners are its own: the radius and the direction the controls keep
    // for a box or a book are not its settings, which veltrano-render would refuse.
    if (hasOwnCorners(shot.product.shape)) {
        shot.radius = 0;
        shot.roundLeft = false;
    }
    shot.coverLayout = FullCoverLayout;
    shot.coverPaper = FullCoverPaper;
    shot.radiusGiven = radiusGiven_;
    shot.spineFitGiven = spineFitGiven_;
    // The box as the window holds it, where turns made in steps have rounded it away from the
    // pose the sliders' values give.
    if (Box.orientation() != engine::sceneFor(shot).box.orientation())
        shot.view.orientation = Box.orientation();
    return shot;
}

void TAppForm::showShot(const engine::Shot& shot) {
    // The box keeps every turn it was given, so the same slider values can show it turned in
    // other ways. A file's pose is X, then Y, then Z from the start pose: the sliders go to 0
    // first, where the box is unturned exactly, then to the start pose, then to the file's.
    TrackBar1->setValue(0);
    TrackBar2->setValue(0);
    TrackBar3->setValue(0);
    // The start pose as a fresh scene holds it, to the last bit, as veltrano-render starts from
    // it: turned there by the slider, the box would be a rounding away, and a few pixels of an
    // export with them. The slider then moves to where the box already is, turning nothing.
    static_cast<scene::Object3D&>(Box) = static_cast<const scene::Object3D&>(scene::Scene().box);
    TrackBar2->setValue(scene::Scene().box.rotationAngle().y);
    TrackBar1->setValue(shot.view.x);
    TrackBar2->setValue(shot.view.y);
    TrackBar3->setValue(shot.view.z);
    // Where the file holds the box as a window had turned it, the box is put there, not turned.
    if (shot.view.orientation) Box.setOrientation(*shot.view.orientation);
    showRadius(shot.radius);
    radiusGiven_ = shot.radiusGiven;
    (shot.roundLeft ? RadioButton1 : RadioButton2)->setChecked(true);
    // As the wheel does past the box's range: the box shows what it can, the camera takes all.
    SpinBox2->setValueF(shot.view.distance);
    if (CameraZ.setAngleOfView(static_cast<float>(shot.view.distance))) redraw();
    // Proportions still "auto" are the pictures' matter, which the shot cannot tell: the box
    // keeps its own.
    if (!shot.proportions.fromPictures) BoxProportions = shot.proportions;
    // A shape sold in one size is drawn in it at the default proportions: the Box window shows
    // them so, as it gives them when the shape is chosen there.
    if (BoxProportions == engine::Proportions{})
        BoxProportions = ownProportions(shot.product.shape).value_or(BoxProportions);
    // Whether the back has its own picture and how the front picture lies are the window's
    // matter, not the shot's: applyProduct asks the window.
    BoxProduct = shot.product;
    BoxProduct.ownBack = false;
    BoxProduct.frontRatio = 0;
    spineFitGiven_ = shot.spineFitGiven;
    applyProduct();
    if (BoxWindow) BoxWindow->setProduct(BoxProportions, BoxProduct, spineFitGiven_, coverShown_);
    if (StudioWindow) StudioWindow->setStudio(shot.studio);
    // The next cover starts from the file's layout.
    if (shot.coverLayout.trim.width > 0) {
        FullCoverLayout = shot.coverLayout;
        FullCoverPaper = shot.coverPaper;
    }
}

void TAppForm::bindSettingsButtons(QWidget* window, QPushButton* save, QPushButton* load) {
    // One pair of dialogs for both windows, opened over the window asking, so that neither
    // hides it.
    connect(save, &QPushButton::clicked, this, reportingFailures(window, [this, window] {
                settingsDialogsOver(window);
                SaveSettingsClick();
            }));
    connect(load, &QPushButton::clicked, this, reportingFailures(window, [this, window] {
                settingsDialogsOver(window);
                LoadSettingsClick();
            }));
}

void TAppForm::SaveSettingsClick() {
    if (!SettingsSaveDialog) settingsDialogsOver(this);
    const QString fileName = executeDialog(SettingsSaveDialog);
    if (fileName.isEmpty()) return;
    const engine::Shot shot = viewShot();
    const std::string text = engine::settingsFileText(shot);
    image::writeFileAtomically(
        QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString(),
        std::vector<std::uint8_t>(text.begin(), text.end()));
    // A settings file names no files: the user hears which environment it holds instead.
    if (shot.studio.physical() && shot.studio.environmentFile) {
        const QString file =
            QFileInfo(QFile::decodeName(QByteArray::fromStdString(*shot.studio.environmentFile)))
                .fileName();
        showWarnings({"Settings saved with the built-in environment " +
                      std::string(scene::surroundText(shot.studio.environment)) +
                      ": a settings file names no files; the view stays lit by " +
                      file.toStdString()});
    }
}

void TAppForm::EnvironmentFileClick() {
    const QString fileName = executeDialog(EnvironmentDialog);
    if (fileName.isEmpty()) return;
    BusyCursor busy;
    const std::string path =
        QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
    // Read whole before anything changes: a file that cannot light the view leaves it as it was.
    const engine::LoadedEnvironment environment = engine::loadEnvironmentFile(path);
    Viewport3D1->setEnvironment(environment.map);
    StudioWindow->setEnvironmentFile(path);
    showWarnings(environment.warnings);
}

void TAppForm::LoadSettingsClick() {
    if (!SettingsOpenDialog) settingsDialogsOver(this);
    const QString fileName = executeDialog(SettingsOpenDialog);
    if (fileName.isEmpty()) return;
    // Laid over the view's own shot: what the file leaves out stays as it is, and a file that
    // cannot be read throws before any control moves.
    engine::Shot shot = viewShot();
    // What the user chose that the file's product may leave unused gives way to it, as it does
    // to the Box window's controls, rather than refuse a file that does not name it: an Around
    // to a book's or a cover's spine wall, a left corner to square corners.
    const bool aroundChosen =
        shot.spineFitGiven && shot.product.spineFit == scene::SpineFit::Around;
    if (aroundChosen) shot.spineFitGiven = false;
    if (shot.radius == 0 && !shot.radiusGiven) shot.roundLeft = false;
    const std::string path =
        QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
    engine::readSettingsFile(path, shot);
    if (shot.product.spineFit == scene::SpineFit::Around && !shot.spineFitGiven) {
        if (shot.product.shape != scene::Shape::Box || coverShown_)
            shot.product.spineFit = scene::SpineFit::Wall;
        else if (aroundChosen)
            shot.spineFitGiven = true;
    }
    // So do a page colour and a spine where the file's product has none.
    shot.product = withoutUnused(shot.product);
    checkBookDepth(shot, "settings file " + path + ": \"shape\" " +
                             scene::shapeText(shot.product.shape) + " with \"box\" auto");
    // A file's own Around takes the cover's faces for pictures of their own, as pictures given
    // on the command line take the place of a cover.
    const bool cover = coverShown_ && shot.product.spineFit != scene::SpineFit::Around;
    if (!cover) shot.product.leaves = 0;
    // "box": "auto" takes the proportions of the pictures the window shows, as "From Pictures"
    // does; pictures that give no box refuse the file.
    const QImage& main = MainTexture->texture();
    const QImage& side = SideTexture->texture();
    engine::resolveAutoProportions(shot, main.width(), main.height(), side.width(), side.height());
    coverShown_ = cover;
    const image::Warnings cutsBefore = frontCuts_;
    showShot(shot);
    sayCuts(cutsBefore, frontCuts_);
}

bool TAppForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TabItem2 || watched == TabItem3) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (!droppedFile(drag->mimeData()).isEmpty()) drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString file = droppedFile(drop->mimeData());
            if (file.isEmpty()) return true;
            drop->acceptProposedAction();
            const bool main = watched == TabItem2;
            // The file manager waits for the drop to end; the load and any message follow it.
            QMetaObject::invokeMethod(
                this,
                reportingFailures(
                    this, [this, file, main] { loadPicture(file, main ? Image1 : Image2); }),
                Qt::QueuedConnection);
            return true;
        }
    }
    if (watched == GroupBox1 && event->type() == QEvent::Resize) placeSliderRows();
    return QMainWindow::eventFilter(watched, event);
}
