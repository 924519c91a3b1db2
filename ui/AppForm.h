#pragma once

#include "ColourProfile.h"
#include "FullCover.h"
#include "Scene.h"
#include "Shot.h"
#include "TextureMaterialSource.h"

#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QPointF>

#include <functional>
#include <optional>
#include <vector>

class BoxPanel;
class CoverDialog;
class ImageView;
class ProductsPanel;
class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class SpinBox;
class StudioPanel;
class TrackBar;
class Viewport3D;

// The program's one window.
class TAppForm : public QMainWindow {
    Q_OBJECT
public:
    // Builds the controls and scene objects with their stored values; runs no handler.
    explicit TAppForm(QWidget* parent = nullptr);
    ~TAppForm() override;

    // The window's creation handler: run once, after construction and before the first show.
    void FormCreate();

    // View controls.
    void TrackBar1Change();
    void TrackBar2Change();
    void TrackBar3Change();
    void SpinBox1Change();
    void SpinBox2Change();
    void RadioButton1Change();
    void RadioButton2Change();
    void Viewport3D1MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, bool& handled);
    void Viewport3D1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, float x,
                              float y);
    void Viewport3D1MouseMove(Qt::KeyboardModifiers shift, float x, float y);
    void BoxMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, float x, float y);
    void BoxMouseMove(Qt::KeyboardModifiers shift, float x, float y);
    void MyMouseDown(float x, float y);
    void MyMouseMove(Qt::KeyboardModifiers shift, float x, float y);

    // Pictures in and out.
    void Button3Click();
    void Button2Click();
    void Button1Click();
    // Decodes the file, puts it on the preview's material of the box, then shows it in the
    // preview with every pixel opaque (fully transparent ones black). Answers the decoded
    // picture, alpha kept. A failure throws and leaves the preview and the box as they were.
    QImage ImageLoadFromFile(const QString& filename, ImageView* MyImage);

    // Menu commands.
    void MenuItem2Click();
    void MenuItem5Click();
    void MenuItem4Click();
    // Opens the Studio tool window, or raises it when it is open already.
    void StudioMenuItemClick();
    // Opens the Box tool window, or raises it when it is open already.
    void BoxMenuItemClick();
    // Opens the Products tool window, or raises it when it is open already.
    void ProductsMenuItemClick();
    // The Products window's commands on the set. A product starts as a scene file's does, with
    // the built-in pictures; a picture or cover that cannot be read, or a set that cannot stand
    // so, throws and changes nothing.
    void AddProductClick();
    void RemoveProductClick();
    void MoveProductClick(int by);
    void LoadProductPictureClick(render::Material material);
    void LoadProductCoverClick();
    // Reads a scene file (engine::readSceneFile) in place of the set, its pictures decoded for
    // the view; a file that cannot be read or drawn throws and changes nothing.
    void OpenSceneClick();
    // Writes the set as a scene file (engine::sceneFileText), its pictures' paths relative to
    // the file's folder where they lie inside it.
    void SaveSceneClick();
    // Asks for a print-ready full cover and its layout, and puts its front, spine and back on the
    // box as the main, side and back pictures, the box shaped as the book. A cover that cannot be
    // read or cut throws and changes nothing.
    void LoadCoverClick();
    // The Box window's buttons: proportions from the main and side pictures, and the back
    // picture.
    void FromPicturesClick();
    void LoadBackClick();
    void SameAsFrontClick();
    // The Studio and Box windows' buttons: the view's settings to a file and back.
    void SaveSettingsClick();
    void LoadSettingsClick();
    // The Studio window's "From File...": an HDR environment (Radiance .hdr or OpenEXR .exr)
    // lights the view and the export in place of the built-in one; a file that cannot light
    // it throws and changes nothing.
    void EnvironmentFileClick();

    // The shot "Export Image..." makes: the controls' values, the view's size in window units
    // and the display scale (or, where the export is made smaller to fit the renderer, its
    // pixels at scale 1), the studio look and the product, and the box's orientation where turns
    // made in steps have taken it off the pose X, Y and Z give; whether the corner radius and
    // the spine fit are the user's own (radiusGiven, spineFitGiven), else the product's.
    engine::Shot viewShot() const;
    // viewShot with the set's products and their arrangement: what "Export Image..." makes
    // while the Products window lists any.
    engine::Shot sceneShot() const;
    // Moves the controls to the shot's values as a user would: the sliders to 0 (where the box
    // is unturned), to the start pose, then to X, Y and Z in that order, as the shot's pose
    // means, and the box to the shot's orientation where it has one; then the box settings and
    // the camera, then the product, then the studio look. The view keeps its size and the
    // display its scale; the window always takes 4 samples a pixel.
    void showShot(const engine::Shot& shot);

    // The help page's address and the About box's text, as the commands build them.
    static QString helpAddress();
    static QString aboutText();

    // The scene objects, under the names the rest of the program knows them by.
    scene::Scene scene;
    scene::Box& Box = scene.box;
    scene::Object3D& DummyXY = scene.dummyXY;
    scene::Camera& CameraZ = scene.cameraZ;
    TextureMaterialSource* MainTexture;
    TextureMaterialSource* SideTexture;
    // The back face's own picture; none (a null picture): the back shows the main picture.
    TextureMaterialSource* BackTexture;
    // The product's proportions as the Box window gives them, exact: the box's Width, Height
    // and Depth are these scaled to the scene.
    engine::Proportions BoxProportions;
    // The product as the Box window gives it; Box.product is it as drawn, dressed as
    // veltrano-render dresses it (a shell's colour, the front picture's proportions).
    scene::Product BoxProduct;
    // How the last full cover was laid out (none: a trim width of 0); settings files carry it
    // both ways, and the next cover starts from it.
    image::CoverLayout FullCoverLayout;
    image::Paper FullCoverPaper = image::Paper::White;
    // The scene of several products that the view shows in place of its one box: its products
    // and their arrangement (products, arrangement, caseColour; the rest unused). No products:
    // the box alone, as the window always showed it.
    engine::Shot SceneSet;

    // The controls.
    QTabWidget* TabControl1;
    Viewport3D* Viewport3D1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    TrackBar* TrackBar1;
    TrackBar* TrackBar2;
    TrackBar* TrackBar3;
    SpinBox* SpinBox1;
    SpinBox* SpinBox2;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    ImageView* Image1;
    ImageView* Image2;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;
    QAction* MenuItem2;
    QAction* MenuItem5;
    QAction* MenuItem4;
    QAction* StudioMenuItem;
    QAction* BoxMenuItem;
    QAction* LoadCoverMenuItem;
    QAction* ProductsMenuItem;
    QAction* OpenSceneMenuItem;
    QAction* SaveSceneMenuItem;
    // The Box tool window; made the first time it is opened.
    BoxPanel* BoxWindow = nullptr;
    // The Studio tool window; made the first time it is opened.
    StudioPanel* StudioWindow = nullptr;
    // The Products tool window; made the first time it is opened.
    ProductsPanel* ProductsWindow = nullptr;
    // The scene file's dialogs.
    QFileDialog* SceneOpenDialog;
    QFileDialog* SceneSaveDialog;
    // The settings file's dialogs, which the Studio and Box windows share; made the first time
    // one is asked for.
    QFileDialog* SettingsSaveDialog = nullptr;
    QFileDialog* SettingsOpenDialog = nullptr;
    // The environment file's dialog, over the Studio window; made with it.
    QFileDialog* EnvironmentDialog = nullptr;

    // Where the last mouse press over the view was; nothing reads it.
    QPointF FDown;

    // The folder of the program's executable, with its trailing separator; start-up looks for
    // its pictures there.
    QString ProgramFolder;

    // Shows a file dialog and answers the confirmed file's full path, or empty text when the
    // user cancels. Tests put their file names in here instead of driving the dialog.
    std::function<QString(QFileDialog*)> executeDialog;
    // Shows the full cover's layout dialog; true when the user confirms it. Tests fill in the
    // fields here instead.
    std::function<bool(CoverDialog*)> executeCoverDialog;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* sliderRows_[3] = {};
    // Asks how the full cover in bytes is laid out, over parent; on confirming, shot takes the
    // layout and paper and is settled as the other front ends settle a cover, its faults
    // named by the dialog's fields. False when the user cancels.
    bool askFullCover(const QByteArray& bytes, const QString& fileName, QWidget* parent,
                      engine::Shot& shot);
    // The layout (AppFormLayout.cpp): controls, names, start values; no handler is bound there.
    void buildMenu();
    QWidget* buildBoxPage();
    QWidget* buildPicturePage(const char* panelName, const QString& buttonText,
                              QPushButton*& button, ImageView*& view);
    // The Studio window, made the first time it is opened.
    void buildStudioWindow();
    // Makes the settings file's dialogs if they are not made yet, and puts them over the window,
    // which a dialog stays above.
    void settingsDialogsOver(QWidget* window);
    // A tool window's "Save Settings..." and "Load Settings...": the commands, their failures
    // shown over that window.
    void bindSettingsButtons(QWidget* window, QPushButton* save, QPushButton* load);
    // The slider rows at their fixed heights in "Box Position", as wide as it is.
    void placeSliderRows();
    // The frame the window manager adds round a window; before it has framed one, a title bar.
    QMargins expectedFrame() const;
    // A tool window about to open for the first time goes beside this one, on its screen, and
    // clear of the other tool windows where those are open: below one, above it or beside it
    // where the screen has the room, else a title bar's height down and across from one.
    void placeBeside(QWidget* tool) const;
    void bindHandlers();
    void redraw();
    // Gives the scene's box the proportions and product held, as veltrano-render gives them.
    void applyProduct();
    // Shows a corner radius that the window gives, not the user, so that it still follows the
    // product.
    void showRadius(double radius);
    // The corner radius the product held takes where the user has given none.
    void followRadius();
    // The full cover gives way to a picture of the user's: its page count goes with it.
    void dropCover();
    // Refuses proportions from the pictures for a book while the side picture is the built-in
    // one, which has no book's depth to give; asked names what asked for them.
    void checkBookDepth(const engine::Shot& shot, const std::string& asked) const;
    // Decodes a picture file for the box: a drawn one (PDF, SVG) at the size the window's export
    // needs, as veltrano-render draws it for that view. What the user should hear of the picture
    // goes into warnings.
    QImage decodePicture(const QString& filename, image::Warnings& warnings) const;
    // Puts the warnings in the status bar, or clears it when there are none.
    void showWarnings(const image::Warnings& warnings);
    // After a change of shape: the front pictures the product (or the set) now cuts, else the
    // bar cleared where it still tells of a cut from before that no longer holds.
    void sayCuts(const image::Warnings& before, const image::Warnings& now);
    // The colour the Box window's "Auto" gives the walls: the shell's of a product made in one,
    // else the side picture's average.
    QColor autoWallColour() const;
    void loadPicture(const QString& filename, ImageView* preview);
    void loadStartupPicture(const QString& name, TextureMaterialSource* texture,
                            ImageView* preview);
    QWidget* TabItem2 = nullptr;
    QWidget* TabItem3 = nullptr;
    // Whether the user set the corner radius and the spine fit (or a settings file did): until
    // then they follow the product, as on the command line (engine::followProduct).
    bool radiusGiven_ = false;
    bool spineFitGiven_ = false;
    bool followingRadius_ = false; // the radius shown is the window's, not the user's
    // The product is the last full cover's book, all three faces on it.
    bool coverShown_ = false;
    // The cache key of the built-in side picture, to tell it from a side picture of the user's.
    qint64 builtinSideKey_ = 0;
    // What the status bar says, and the part of it that tells of a front picture cut to fit
    // the product (engine::takeFrontRatio): the window's own product's and the set's.
    image::Warnings shownWarnings_;
    image::Warnings frontCuts_;
    image::Warnings setCuts_;

    // A product of the set as the view draws it: its pictures fitted as the engine fits a
    // scene's, the sizes they had before (what "box": "auto" reads), a full cover's cut, and
    // its dimensions as the user typed them.
    struct SetProduct {
        QImage main, side, back; // back: none, the product has no back picture of its own
        QSize mainSource, sideSource;
        std::optional<engine::Proportions> cut;
        QString dimensions;
    };
    std::vector<SetProduct> setProducts_; // one for each of SceneSet's products
    // The longest side a picture of the set's products is drawn with: the engine's share of a
    // scene's pictures, within the view's file and the renderer.
    int setPictureFit(const engine::Shot& set) const;
    // A picture of a set's product decoded and fitted as the engine does (a drawn one at fit);
    // none: the built-in one, or no picture without one.
    QImage decodeSetPicture(const std::optional<std::string>& file, QImage (*builtin)(), int fit,
                            int pdfPage, QSize* source, image::Warnings& warnings) const;
    SetProduct decodeSetProduct(const engine::Shot& product, int fit,
                                image::Warnings& warnings) const;
    // Makes the set the window's and shows it, its pictures put on the renderer again where
    // they changed; no products puts the box alone back. Throws, changing nothing, for a set
    // whose products cannot stand so or that a scene file could not hold.
    void takeSet(engine::Shot set, std::vector<SetProduct> products, bool picturesChanged);
    // The set in the Products window, with the product at chosen chosen.
    void showSetInPanel(int chosen);
    // A change of the chosen product or of the arrangement from the Products window; a refusal
    // is said there, and the window shows the set as it was.
    void changeSet(const std::function<void(engine::Shot& product, SetProduct& pictures,
                                            scene::Arrangement& arrangement)>& change);
    void exportScene(const std::string& path);
};

// Lower-cases A to Z and turns blanks into hyphens, leaving every other character alone.
QString productSlug(const QString& productName);

// The global main window, as the program entry records it.
extern TAppForm* AppForm;
