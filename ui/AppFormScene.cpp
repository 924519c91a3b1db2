// The window's scene of several products: the Products window's commands, the scene files, and
// the export of a set, which the engine that draws veltrano-render's scenes makes.
#include "AppForm.h"

#include "BatchEngine.h"
#include "BuiltinImages.h"
#include "BusyCursor.h"
#include "Cover.h"
#include "Decode.h"
#include "ErrorDisplay.h"
#include "FileWrite.h"
#include "Pdf.h"
#include "ProductsPanel.h"
#include "SceneFile.h"
#include "ShapeChoices.h"
#include "ShotSettings.h"
#include "Viewport3D.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <algorithm>
#include <future>
#include <thread>

namespace {

// A product as a scene file's starts, before any key of its own: read from one, so that the
// window's products and the file's are alike by construction.
engine::Shot newSetProduct() {
    engine::Shot holder;
    engine::readScene(QByteArrayLiteral(R"({"products": [{}]})"), "a new product", holder,
                      [](const std::string& name, const std::string&) { return name; });
    return holder.products.front();
}

// The pictures the engine decodes for a set, by which it shares out their room.
int picturesOf(const engine::Shot& set) {
    int pictures = 0;
    for (const engine::Shot& p : set.products)
        pictures += p.coverPicture ? 3 : 2 + (p.backPicture ? 1 : 0);
    return pictures;
}

QImage fitted(QImage picture, int fit) {
    if (picture.width() > fit || picture.height() > fit) return image::fitInside(picture, fit);
    return picture;
}

std::string nativePath(const QString& fileName) {
    return QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
}

// A size as the Products window shows one the user did not type: in millimetres, as a scene
// file holds it, in few digits.
QString dimensionsText(const scene::Size3& mm) {
    const auto number = [](double v) { return QString::number(v, 'g', 10); };
    return number(mm.width) + QLatin1Char('x') + number(mm.height) + QLatin1Char('x') +
           number(mm.depth) + QStringLiteral("mm");
}

} // namespace

int TAppForm::setPictureFit(const engine::Shot& set) const {
    const int limit = Viewport3D1->maxBitmapSize() > 0 ? Viewport3D1->maxBitmapSize() : 16384;
    const int edge =
        engine::pictureEdgeFor(viewShot(), engine::kMostPictureEdge, render::kMaxViewEdge);
    return std::min({engine::sceneFitEdge(picturesOf(set)), edge, limit});
}

QImage TAppForm::decodeSetPicture(const std::optional<std::string>& file, QImage (*builtin)(),
                                  int fit, int pdfPage, QSize* source,
                                  image::Warnings& warnings) const {
    QImage picture;
    if (file) {
        picture = image::decodePictureData(image::readPictureFile(*file),
                                           QFile::decodeName(file->c_str()), 1 << 30,
                                           image::kMaxDecodedPixels, &warnings, fit, pdfPage);
    } else if (builtin) {
        picture = builtin();
    }
    if (source) *source = picture.size();
    return fitted(std::move(picture), fit);
}

TAppForm::SetProduct TAppForm::decodeSetProduct(const engine::Shot& p, int fit,
                                                image::Warnings& warnings) const {
    SetProduct out;
    if (p.dimensions) out.dimensions = dimensionsText(*p.dimensions);
    if (p.coverPicture) {
        image::CoverFaces faces = image::loadCover(
            image::readPictureFile(*p.coverPicture), QFile::decodeName(p.coverPicture->c_str()),
            p.coverLayout, p.pdfPage, fit, image::kMaxDecodedPixels, p.coverLabels);
        engine::checkProportions(faces.cut.width, faces.cut.height, faces.cut.depth);
        out.mainSource = faces.front.size();
        out.sideSource = faces.spine.size();
        out.main = fitted(std::move(faces.front), fit);
        out.side = fitted(std::move(faces.spine), fit);
        out.back = fitted(std::move(faces.back), fit);
        out.cut = engine::Proportions{false, faces.cut.width, faces.cut.height, faces.cut.depth};
        warnings.insert(warnings.end(), faces.warnings.begin(), faces.warnings.end());
        return out;
    }
    out.main = decodeSetPicture(p.mainPicture, builtinMainPictureImage, fit, p.pdfPage,
                                &out.mainSource, warnings);
    out.side = decodeSetPicture(p.sidePicture, builtinSidePictureImage, fit, p.pdfPage,
                                &out.sideSource, warnings);
    out.back = decodeSetPicture(p.backPicture, nullptr, fit, p.pdfPage, nullptr, warnings);
    return out;
}

void TAppForm::takeSet(engine::Shot set, std::vector<SetProduct> products, bool picturesChanged) {
    const bool wasSet = !SceneSet.products.empty();
    if (set.products.empty()) {
        if (wasSet) Viewport3D1->showProducts({});
        SceneSet = std::move(set);
        setProducts_.clear();
        setCuts_.clear();
        scene.members.clear();
        SaveSceneMenuItem->setEnabled(false);
        applyProduct();
        return;
    }
    // What Save Scene would write must read back: a set no scene file can hold is refused here,
    // with the reason the file would be refused for.
    engine::Shot probe;
    engine::readScene(QByteArray::fromStdString(engine::sceneFileText(set, {})), "the scene", probe,
                      [](const std::string& name, const std::string&) { return name; });
    const int fit = setPictureFit(set);
    for (SetProduct& p : products)
        for (QImage* picture : {&p.main, &p.side, &p.back})
            *picture = fitted(std::move(*picture), fit);
    // Drawn as the engine draws it: a cover's product as large as its cut, "auto" from the
    // pictures' own sizes, a device's screen and a jewel case's booklet in the front picture's
    // own proportions.
    engine::Shot drawn = set;
    image::Warnings cuts;
    for (std::size_t i = 0; i < drawn.products.size(); ++i) {
        engine::Shot& p = drawn.products[i];
        const SetProduct& pictures = products[i];
        if (pictures.cut) p.proportions = *pictures.cut;
        engine::resolveAutoProportions(p, pictures.mainSource.width(), pictures.mainSource.height(),
                                       pictures.sideSource.width(), pictures.sideSource.height());
        const std::string cut =
            engine::takeFrontRatio(p, pictures.mainSource.width(), pictures.mainSource.height());
        if (!cut.empty()) cuts.push_back("product " + std::to_string(i + 1) + ": " + cut);
    }
    const scene::Scene arranged = engine::sceneFor(drawn);
    if (picturesChanged || !wasSet) {
        const auto shown = [](const std::vector<SetProduct>& from) {
            std::vector<Viewport3D::ProductPictures> pictures;
            for (const SetProduct& p : from)
                pictures.push_back({p.main, p.side, p.back});
            return pictures;
        };
        try {
            Viewport3D1->showProducts(shown(products));
        } catch (...) {
            Viewport3D1->showProducts(shown(setProducts_));
            throw;
        }
    }
    SceneSet = std::move(set);
    setProducts_ = std::move(products);
    setCuts_ = std::move(cuts);
    // The sliders turn the set's box: its pose stays, its size is the set's.
    Box.Width = arranged.box.Width;
    Box.Height = arranged.box.Height;
    Box.Depth = arranged.box.Depth;
    Box.millimetre = arranged.box.millimetre;
    scene.members = arranged.members;
    SaveSceneMenuItem->setEnabled(true);
    redraw();
}

void TAppForm::showSetInPanel(int chosen) {
    if (!ProductsWindow) return;
    QStringList dimensions;
    for (const SetProduct& p : setProducts_)
        dimensions << p.dimensions;
    ProductsWindow->showSet(SceneSet, dimensions, chosen);
}

void TAppForm::changeSet(const std::function<void(engine::Shot& product, SetProduct& pictures,
                                                  scene::Arrangement& arrangement)>& change) {
    const int at = ProductsWindow->chosen();
    if (at < 0) return;
    engine::Shot set = SceneSet;
    std::vector<SetProduct> products = setProducts_;
    try {
        change(set.products[static_cast<std::size_t>(at)], products[static_cast<std::size_t>(at)],
               set.arrangement);
        takeSet(std::move(set), std::move(products), false);
    } catch (const std::exception& e) {
        // The fields go back to the set as it was, and the message says why.
        ProductsWindow->showMessage(errorBoxText(e));
        showSetInPanel(at);
        return;
    }
    ProductsWindow->showMessage({});
    showSetInPanel(at);
}

void TAppForm::ProductsMenuItemClick() {
    if (!ProductsWindow) {
        ProductsWindow = new ProductsPanel(this);
        ProductsPanel* panel = ProductsWindow;
        const auto command = [this, panel](QPushButton* button, std::function<void()> run) {
            connect(button, &QPushButton::clicked, this,
                    reportingFailures(panel, [this, run = std::move(run)] {
                        run();
                        ProductsWindow->showMessage({});
                    }));
        };
        command(panel->AddProduct, [this] { AddProductClick(); });
        command(panel->RemoveProduct, [this] { RemoveProductClick(); });
        command(panel->MoveUp, [this] { MoveProductClick(-1); });
        command(panel->MoveDown, [this] { MoveProductClick(1); });
        command(panel->LoadFront, [this] { LoadProductPictureClick(render::Material::Main); });
        command(panel->LoadSpine, [this] { LoadProductPictureClick(render::Material::Side); });
        command(panel->LoadBack, [this] { LoadProductPictureClick(render::Material::Back); });
        command(panel->LoadCover, [this] { LoadProductCoverClick(); });
        connect(panel, &ProductsPanel::shapeChosen, this, [this](scene::Shape shape) {
            const image::Warnings cutsBefore = setCuts_;
            changeSet([shape](engine::Shot& p, SetProduct&, scene::Arrangement&) {
                p.product.shape = shape;
                // What the new shape leaves unused goes, as a scene file holds it only so: a
                // box's fit, a book's pages, a box's corner on a case.
                p.product = withoutUnused(p.product);
                if (hasOwnCorners(shape)) {
                    p.radius = 0;
                    p.roundLeft = false;
                }
            });
            sayCuts(cutsBefore, setCuts_);
        });
        connect(panel, &ProductsPanel::dimensionsEntered, this, [this](const QString& typed) {
            changeSet([typed](engine::Shot& p, SetProduct& pictures, scene::Arrangement&) {
                const QString text = typed.trimmed();
                if (text.isEmpty()) {
                    p.dimensions.reset();
                } else {
                    p.dimensions = engine::parseDimensions("Dimensions", text.toStdString());
                }
                pictures.dimensions = text;
            });
        });
        connect(panel, &ProductsPanel::arrangementChosen, this,
                [this](const scene::Arrangement& chosen) {
                    changeSet([chosen](engine::Shot&, SetProduct&, scene::Arrangement& a) {
                        a = chosen;
                    });
                });
        showSetInPanel(SceneSet.products.empty() ? -1 : 0);
        placeBeside(ProductsWindow);
    }
    ProductsWindow->show();
    ProductsWindow->raise();
    ProductsWindow->activateWindow();
}

void TAppForm::AddProductClick() {
    if (SceneSet.products.size() >= static_cast<std::size_t>(engine::kMostSceneProducts)) {
        throw std::runtime_error("A scene holds at most " +
                                 std::to_string(engine::kMostSceneProducts) + " products");
    }
    BusyCursor busy;
    engine::Shot set = SceneSet;
    std::vector<SetProduct> products = setProducts_;
    set.products.push_back(newSetProduct());
    image::Warnings warnings;
    products.push_back(decodeSetProduct(set.products.back(), setPictureFit(set), warnings));
    takeSet(std::move(set), std::move(products), true);
    showSetInPanel(static_cast<int>(SceneSet.products.size()) - 1);
}

void TAppForm::RemoveProductClick() {
    const int at = ProductsWindow->chosen();
    if (at < 0) return;
    engine::Shot set = SceneSet;
    std::vector<SetProduct> products = setProducts_;
    set.products.erase(set.products.begin() + at);
    products.erase(products.begin() + at);
    const image::Warnings cutsBefore = setCuts_;
    takeSet(std::move(set), std::move(products), true);
    showSetInPanel(std::min(at, static_cast<int>(SceneSet.products.size()) - 1));
    sayCuts(cutsBefore, setCuts_);
}

void TAppForm::MoveProductClick(int by) {
    const int at = ProductsWindow->chosen();
    const int to = at + by;
    if (at < 0 || to < 0 || to >= static_cast<int>(SceneSet.products.size())) return;
    engine::Shot set = SceneSet;
    std::vector<SetProduct> products = setProducts_;
    std::swap(set.products[static_cast<std::size_t>(at)],
              set.products[static_cast<std::size_t>(to)]);
    std::swap(products[static_cast<std::size_t>(at)], products[static_cast<std::size_t>(to)]);
    takeSet(std::move(set), std::move(products), true);
    showSetInPanel(to);
}

void TAppForm::LoadProductPictureClick(render::Material material) {
    const int at = ProductsWindow->chosen();
    if (at < 0) return;
    const QString fileName = executeDialog(OpenDialog1);
    if (fileName.isEmpty()) return;
    BusyCursor busy;
    engine::Shot set = SceneSet;
    std::vector<SetProduct> products = setProducts_;
    engine::Shot& p = set.products[static_cast<std::size_t>(at)];
    SetProduct& pictures = products[static_cast<std::size_t>(at)];
    image::Warnings warnings;
    if (p.coverPicture) {
        // One picture in place of a full cover: the cover's faces go with it, and the product
        // starts again from the built-in pictures, keeping its shape and its place.
        engine::Shot fresh = newSetProduct();
        fresh.product.shape = p.product.shape;
        fresh.place = p.place;
        p = fresh;
        pictures = decodeSetProduct(p, setPictureFit(set), warnings);
    }
    const std::string path = nativePath(fileName);
    (material == render::Material::Main   ? p.mainPicture
     : material == render::Material::Side ? p.sidePicture
                                          : p.backPicture) = path;
    // A back picture may share out the set's pictures' room anew: takeSet fits them all.
    const int fit = setPictureFit(set);
    if (material == render::Material::Main) {
        pictures.main =
            decodeSetPicture(path, nullptr, fit, p.pdfPage, &pictures.mainSource, warnings);
    } else if (material == render::Material::Side) {
        pictures.side =
            decodeSetPicture(path, nullptr, fit, p.pdfPage, &pictures.sideSource, warnings);
    } else {
        pictures.back = decodeSetPicture(path, nullptr, fit, p.pdfPage, nullptr, warnings);
    }
    takeSet(std::move(set), std::move(products), true);
    showSetInPanel(at);
    warnings.insert(warnings.end(), setCuts_.begin(), setCuts_.end());
    showWarnings(warnings);
}

void TAppForm::LoadProductCoverClick() {
    const int at = ProductsWindow->chosen();
    if (at < 0) return;
    const QString fileName = executeDialog(OpenDialog1);
    if (fileName.isEmpty()) return;
    const std::string path = nativePath(fileName);
    const QByteArray bytes = image::readPictureFile(path);
    engine::Shot set = SceneSet;
    std::vector<SetProduct> products = setProducts_;
    engine::Shot& p = set.products[static_cast<std::size_t>(at)];
    // The cover stands in for the pictures and gives the size: settled as a scene file's
    // product with a "cover" is.
    p.mainPicture.reset();
    p.sidePicture.reset();
    p.backPicture.reset();
    p.dimensions.reset();
    p.proportions = {};
    p.coverPicture = path;
    if (!askFullCover(bytes, fileName, ProductsWindow, p)) return;
    BusyCursor busy;
    image::Warnings warnings;
    products[static_cast<std::size_t>(at)] = decodeSetProduct(p, setPictureFit(set), warnings);
    takeSet(std::move(set), std::move(products), true);
    // The next cover starts from this one's layout, as the window's own does.
    FullCoverLayout = SceneSet.products[static_cast<std::size_t>(at)].coverLayout;
    FullCoverPaper = SceneSet.products[static_cast<std::size_t>(at)].coverPaper;
    showSetInPanel(at);
    warnings.insert(warnings.end(), setCuts_.begin(), setCuts_.end());
    showWarnings(warnings);
}

void TAppForm::OpenSceneClick() {
    const QString fileName = executeDialog(SceneOpenDialog);
    if (fileName.isEmpty()) return;
    BusyCursor busy;
    engine::Shot set;
    engine::readSceneFile(nativePath(fileName), set);
    // Every picture is read before anything changes: one that cannot be refuses the file.
    const int fit = setPictureFit(set);
    image::Warnings warnings;
    std::vector<SetProduct> products;
    for (const engine::Shot& p : set.products)
        products.push_back(decodeSetProduct(p, fit, warnings));
    takeSet(std::move(set), std::move(products), true);
    if (ProductsWindow) ProductsWindow->showMessage({});
    showSetInPanel(0);
    warnings.insert(warnings.end(), setCuts_.begin(), setCuts_.end());
    showWarnings(warnings);
}

void TAppForm::SaveSceneClick() {
    if (SceneSet.products.empty())
        throw std::runtime_error("There are no products to save; add them in File > Products");
    const QString fileName = executeDialog(SceneSaveDialog);
    if (fileName.isEmpty()) return;
    const QFileInfo file(fileName);
    const std::string text =
        engine::sceneFileText(SceneSet, QFile::encodeName(file.absolutePath()).toStdString());
    image::writeFileAtomically(nativePath(fileName),
                               std::vector<std::uint8_t>(text.begin(), text.end()));
}

engine::Shot TAppForm::sceneShot() const {
    engine::Shot shot = viewShot();
    shot.products = SceneSet.products;
    shot.arrangement = SceneSet.arrangement;
    shot.caseColour = SceneSet.caseColour;
    return shot;
}

void TAppForm::exportScene(const std::string& path) {
    engine::Shot shot = sceneShot();
    shot.output.file = path;
    // A PNG whatever the name, as the window writes its one box.
    shot.output.format = engine::Format::Png;
    // One shot of the engine that draws veltrano-render's scenes, set up as its own is: the
    // file is the command line's by construction.
    std::promise<engine::ShotResult> done;
    std::future<engine::ShotResult> result = done.get_future();
    {
        engine::EngineLimits limits;
        limits.maxEdge = render::kMaxViewEdge;
        limits.maxPicturePixels = image::kMaxDecodedPixels;
        const int jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
        engine::BatchEngine engine(jobs, 0, nullptr, limits);
        engine.render(std::move(shot), nullptr, nullptr, nullptr,
                      [&done](engine::ShotResult r) { done.set_value(std::move(r)); });
        engine.finish();
    }
    const engine::ShotResult r = result.get();
    if (!r.ok) throw std::runtime_error(r.error);
}
