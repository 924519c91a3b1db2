// The window's layout: its controls, their names and start values, its menus and dialogs. The
// handlers, and the connections that bind them once the controls hold their start values, are
// in AppForm.cpp.
#include "AppForm.h"

#include "BoxPanel.h"
#include "BuiltinImages.h"
#include "CoverDialog.h"
#include "ImageView.h"
#include "PictureFilters.h"
#include "ProductsPanel.h"
#include "SpinBox.h"
#include "StudioPanel.h"
#include "TrackBar.h"
#include "Viewport3D.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

constexpr int kClientWidth = 640;
constexpr int kClientHeight = 662;
constexpr int kTabStripHeight = 26;

// The tab widget lays its pages out below its strip's size hint, not below the strip's height:
// a strip whose hint is its height keeps every page 630 x 626 in any style (the Windows style's
// own hint is 22, which made its pages 4 taller).
class TabStrip : public QTabBar {
public:
    using QTabBar::QTabBar;
    QSize sizeHint() const override { return {QTabBar::sizeHint().width(), kTabStripHeight}; }
    QSize minimumSizeHint() const override {
        return {QTabBar::minimumSizeHint().width(), kTabStripHeight};
    }
};

class TabWidget : public QTabWidget {
public:
    explicit TabWidget(QWidget* parent) : QTabWidget(parent) {
        setTabBar(new TabStrip(this));
        tabBar()->setFixedHeight(kTabStripHeight);
    }
};

template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// "pushpanel": flat, borderless, opaque light grey.
QWidget* pushPanel(const char* name, QWidget* parent) {
    auto* panel = named(new QWidget(parent), name);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    panel->setPalette(pal);
    return panel;
}

// The executable's folder with one trailing separator, also when it is the root folder, in the
// system's own form ("C:\Program Files\Veltrano\" on Windows).
QString programFolder() {
    QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    return folder;
}

QString runDialog(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

bool runCoverDialog(CoverDialog* dialog) {
    return dialog->exec() == QDialog::Accepted;
}

QVBoxLayout* column(QWidget* parent, QMargins margins = {}) {
    auto* l = new QVBoxLayout(parent);
    l->setContentsMargins(margins);
    l->setSpacing(0);
    return l;
}

} // namespace

TAppForm::TAppForm(QWidget* parent)
    : QMainWindow(parent), ProgramFolder(programFolder()), executeDialog(runDialog),
      executeCoverDialog(runCoverDialog) {
    // The stored layout gives each caption the room it needs in the platform's 9-point UI
    // font; a metric-compatible narrow sans keeps every caption inside it on any desktop.
    setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    MainTexture = named(new TextureMaterialSource(this), "MainTexture");
    SideTexture = named(new TextureMaterialSource(this), "SideTexture");
    BackTexture = named(new TextureMaterialSource(this), "BackTexture");
    const QImage mainPicture = builtinMainPictureImage();
    const QImage sidePicture = builtinSidePictureImage();
    MainTexture->setTexture(mainPicture);
    SideTexture->setTexture(sidePicture);
    builtinSideKey_ = sidePicture.cacheKey();

    buildMenu();
    // The tab control fills the client area with a padding of 5; its strip is 26 high, so
    // each page is 630 x 626 at the start size.
    auto* client = new QWidget(this);
    TabControl1 = named(new TabWidget(client), "TabControl1");
    column(client, {5, 5, 5, 5})->addWidget(TabControl1);
    TabControl1->setDocumentMode(true);
    TabControl1->addTab(named(buildBoxPage(), "TabItem1"), QStringLiteral("3D Box"));
    TabItem2 =
        named(buildPicturePage("Panel6", QStringLiteral("Load Main Image..."), Button3, Image1),
              "TabItem2");
    TabControl1->addTab(TabItem2, QStringLiteral("Main Image"));
    TabItem3 =
        named(buildPicturePage("Panel7", QStringLiteral("Load Side Image..."), Button2, Image2),
              "TabItem3");
    TabControl1->addTab(TabItem3, QStringLiteral("Side Image"));
    // A picture file dragged from the file manager onto a picture page loads as its button would.
    for (QWidget* page : {TabItem2, TabItem3}) {
        page->setAcceptDrops(true);
        page->installEventFilter(this);
    }
    named(Button3, "Button3");
    named(Button2, "Button2");
    named(Image1, "Image1");
    named(Image2, "Image2");
    TabControl1->setCurrentIndex(0);
    setCentralWidget(client);
    Image1->setPicture(
        mainPicture.scaled(250, 250, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    Image2->setPicture(sidePicture);

    OpenDialog1 = named(new QFileDialog(this), "OpenDialog1");
    makePictureOpenDialog(OpenDialog1);
    OpenDialog1->setDefaultSuffix(QStringLiteral("bmp"));
    SaveDialog1 = named(new QFileDialog(this), "SaveDialog1");
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setNameFilters(
        {QStringLiteral("PNG File (*.png)"), QStringLiteral("Bitmap File (*.bmp)")});
    SaveDialog1->setDefaultSuffix(QStringLiteral("png"));
    const QString sceneFilter = QStringLiteral("Scene (*.json)");
    SceneOpenDialog = named(new QFileDialog(this), "SceneOpenDialog");
    SceneOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    SceneOpenDialog->setFileMode(QFileDialog::ExistingFile);
    SceneOpenDialog->setNameFilter(sceneFilter);
    SceneSaveDialog = named(new QFileDialog(this), "SceneSaveDialog");
    SceneSaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SceneSaveDialog->setNameFilter(sceneFilter);
    SceneSaveDialog->setDefaultSuffix(QStringLiteral("json"));

    // The client area is 640 x 662; the menu bar lies outside it, as high as the window's layout
    // makes it at that width (in the Windows style a pixel more than its size hint). A status bar
    // comes below it only while there are warnings to show (showWarnings).
    resize(kClientWidth, kClientHeight + menuBar()->heightForWidth(kClientWidth));
    // On a small or highly scaled screen the window shrinks (its view gives the room) so that
    // all of it, title bar and menus included, can be reached.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        const QMargins margins = expectedFrame();
        const QSize fit = room.size().shrunkBy(margins);
        resize(std::min(width(), fit.width()), std::min(height(), fit.height()));
        QRect frame(QPoint(), size().grownBy(margins));
        frame.moveCenter(room.center());
        // A window that cannot shrink enough keeps its top-left corner, and so its menus, on the
        // screen.
        frame.moveLeft(
            std::max(room.left(), std::min(frame.left(), room.right() - frame.width() + 1)));
        frame.moveTop(
            std::max(room.top(), std::min(frame.top(), room.bottom() - frame.height() + 1)));
        move(frame.topLeft());
    }
    bindHandlers();
}

void TAppForm::buildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MenuItem1"));
    StudioMenuItem = named(file->addAction(QStringLiteral("&Studio...")), "StudioMenuItem");
    BoxMenuItem = named(file->addAction(QStringLiteral("&Box...")), "BoxMenuItem");
    LoadCoverMenuItem =
        named(file->addAction(QStringLiteral("Load &Cover...")), "LoadCoverMenuItem");
    ProductsMenuItem = named(file->addAction(QStringLiteral("&Products...")), "ProductsMenuItem");
    named(file->addSeparator(), "SceneMenuSeparator");
    OpenSceneMenuItem =
        named(file->addAction(QStringLiteral("&Open Scene...")), "OpenSceneMenuItem");
    // "S" is the Studio's: the keyboard reaches this one by its "v".
    SaveSceneMenuItem =
        named(file->addAction(QStringLiteral("Sa&ve Scene...")), "SaveSceneMenuItem");
    // A scene holds at least one product: with none listed there is nothing to save.
    SaveSceneMenuItem->setEnabled(false);
    named(file->addSeparator(), "StudioMenuSeparator");
    MenuItem2 = named(file->addAction(QStringLiteral("E&xit")), "MenuItem2");
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("MenuItem3"));
    MenuItem5 = named(help->addAction(QStringLiteral("&Online Help")), "MenuItem5");
    MenuItem5->setShortcut(Qt::Key_F1);
    // The menu bar is hidden in some desktops' global menus; the shortcut must work anyway.
    addAction(MenuItem5);
    named(help->addSeparator(), "MenuItem6");
    MenuItem4 = named(help->addAction(QStringLiteral("&About...")), "MenuItem4");
}

QWidget* TAppForm::buildBoxPage() {
    auto* page = new QWidget;
    QVBoxLayout* pageLayout = column(page);

    QWidget* panel2 = pushPanel("Panel2", page);
    panel2->setFixedHeight(33);
    Button1 = named(new QPushButton(QStringLiteral("Export Image..."), panel2), "Button1");
    Button1->setFixedSize(137, 33);
    pageLayout->addWidget(panel2);

    Viewport3D1 =
        named(new Viewport3D(scene, *MainTexture, *SideTexture, *BackTexture, page), "Viewport3D1");
    pageLayout->addWidget(Viewport3D1, 1);

    QWidget* panel1 = pushPanel("Panel1", page);
    panel1->setFixedHeight(154);
    QVBoxLayout* panel1Layout = column(panel1);
    pageLayout->addWidget(panel1);

    GroupBox1 = named(new QGroupBox(QStringLiteral("Box Position"), panel1), "GroupBox1");
    GroupBox1->setFlat(true);
    GroupBox1->setFixedHeight(100);
    // The rows sit at fixed heights below the caption whatever the style's group-box frame
    // wants, so they are placed by hand (eventFilter) rather than by a layout.
    GroupBox1->installEventFilter(this);
    const char* rowNames[3][3] = {
        {"Panel3", "Label1", "X:"}, {"Panel4", "Label2", "Y:"}, {"Panel5", "Label3", "Z:"}};
    TrackBar** bars[3] = {&TrackBar1, &TrackBar2, &TrackBar3};
    const char* barNames[3] = {"TrackBar1", "TrackBar2", "TrackBar3"};
    for (int i = 0; i < 3; ++i) {
        QWidget* row = pushPanel(rowNames[i][0], GroupBox1);
        row->setFixedHeight(28);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(10, 0, 0, 0);
        h->setSpacing(0);
        auto* label = named(new QLabel(QLatin1String(rowNames[i][2]), row), rowNames[i][1]);
        label->setFixedWidth(20);
        h->addWidget(label);
        *bars[i] = named(new TrackBar(row), barNames[i]);
        h->addSpacing(3);
        h->addWidget(*bars[i], 1);
        h->addSpacing(3);
        sliderRows_[i] = row;
    }
    TrackBar2->setValue(20); // before any handler is bound
    panel1Layout->addWidget(GroupBox1);

    GroupBox2 = named(new QGroupBox(QStringLiteral("Box Settings"), panel1), "GroupBox2");
    GroupBox2->setFlat(true);
    panel1Layout->addWidget(GroupBox2, 1);
    const auto place = [this](QWidget* w, int x, int y, int width, int height) {
        w->setParent(GroupBox2);
        w->setGeometry(x, y, width, height);
        return w;
    };
    place(named(new QLabel(QStringLiteral("Corner Radius:")), "Label4"), 10, 24, 120, 17);
    SpinBox1 = named(new SpinBox, "SpinBox1");
    place(SpinBox1, 96, 22, 100, 22);
    place(named(new QLabel(QStringLiteral("Direction:")), "Label5"), 242, 24, 63, 17);
    RadioButton1 = named(new QRadioButton(QStringLiteral("Left")), "RadioButton1");
    place(RadioButton1, 306, 23, 57, 19);
    RadioButton2 = named(new QRadioButton(QStringLiteral("Right")), "RadioButton2");
    place(RadioButton2, 362, 23, 65, 19);
    place(named(new QLabel(QStringLiteral("Distance:")), "Label6"), 450, 24, 63, 17);
    SpinBox2 = named(new SpinBox, "SpinBox2");
    place(SpinBox2, 512, 22, 100, 22);
    SpinBox1->raise(); // the label's stored width reaches under the box
    SpinBox1->setValue(1);
    SpinBox2->setValue(1);
    RadioButton2->setChecked(true);

    QWidget::setTabOrder(TrackBar1, TrackBar2);
    QWidget::setTabOrder(TrackBar2, TrackBar3);
    QWidget::setTabOrder(TrackBar3, SpinBox1);
    QWidget::setTabOrder(SpinBox1, RadioButton1);
    QWidget::setTabOrder(RadioButton1, RadioButton2);
    QWidget::setTabOrder(RadioButton2, SpinBox2);
    return page;
}

QWidget* TAppForm::buildPicturePage(const char* panelName, const QString& buttonText,
                                    QPushButton*& button, ImageView*& view) {
    auto* page = new QWidget;
    QVBoxLayout* l = column(page);
    QWidget* panel = pushPanel(panelName, page);
    panel->setFixedHeight(33);
    button = new QPushButton(buttonText, panel);
    button->setFixedSize(137, 33);
    l->addWidget(panel);
    view = new ImageView(page);
    l->addWidget(view, 1);
    return page;
}

void TAppForm::buildStudioWindow() {
    StudioWindow = new StudioPanel(scene.studio, this);
    EnvironmentDialog = named(new QFileDialog(StudioWindow), "EnvironmentDialog");
    EnvironmentDialog->setAcceptMode(QFileDialog::AcceptOpen);
    EnvironmentDialog->setFileMode(QFileDialog::ExistingFile);
    // Read by their content: the name filter only narrows the list, "All files" widens it.
    EnvironmentDialog->setNameFilters(
        {QStringLiteral("HDR environments (*.hdr *.exr)"), QStringLiteral("All files (*)")});
}

void TAppForm::settingsDialogsOver(QWidget* window) {
    if (!SettingsSaveDialog) {
        const QString filter = QStringLiteral("Settings (*.json)");
        SettingsSaveDialog = named(new QFileDialog(window), "SettingsSaveDialog");
        SettingsSaveDialog->setAcceptMode(QFileDialog::AcceptSave);
        SettingsSaveDialog->setNameFilter(filter);
        SettingsSaveDialog->setDefaultSuffix(QStringLiteral("json"));
        SettingsOpenDialog = named(new QFileDialog(window), "SettingsOpenDialog");
        SettingsOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
        SettingsOpenDialog->setFileMode(QFileDialog::ExistingFile);
        SettingsOpenDialog->setNameFilter(filter);
        SettingsOpenDialog->setDefaultSuffix(QStringLiteral("json"));
    }
    for (QFileDialog* dialog : {SettingsSaveDialog, SettingsOpenDialog}) {
        if (dialog->parentWidget() != window) dialog->setParent(window, dialog->windowFlags());
    }
}

QMargins TAppForm::expectedFrame() const {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    if (outer != inner) {
        return {inner.left() - outer.left(), inner.top() - outer.top(),
                outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    }
    return {0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0};
}

void TAppForm::placeBeside(QWidget* tool) const {
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QMargins margins = expectedFrame();
    // show() would give the window its size hint; it is given it now so that it can be placed.
    tool->adjustSize();
    QRect frame(QPoint(), tool->size().grownBy(margins));
    const QRect main = frameGeometry();
    if (main.right() + frame.width() <= room.right()) {
        frame.moveLeft(main.right() + 1);
    } else if (main.left() - frame.width() >= room.left()) {
        frame.moveRight(main.left() - 1);
    } else {
        frame.moveRight(room.right());
    }
    frame.moveTop(main.top());
    const auto clamped = [&room](QRect r) {
        r.moveLeft(std::max(room.left(), std::min(r.left(), room.right() - r.width() + 1)));
        r.moveTop(std::max(room.top(), std::min(r.top(), room.bottom() - r.height() + 1)));
        return r;
    };
    frame = clamped(frame);
    // The other tool windows, where they are open there, would be hidden by this one.
    std::vector<QRect> taken;
    for (const QWidget* other :
         {static_cast<QWidget*>(BoxWindow), static_cast<QWidget*>(StudioWindow),
          static_cast<QWidget*>(ProductsWindow)}) {
        if (other && other != tool && other->isVisible()) taken.push_back(other->frameGeometry());
    }
    const auto clear = [&taken](const QRect& r) {
        return std::none_of(taken.begin(), taken.end(),
                            [&r](const QRect& t) { return r.intersects(t); });
    };
    if (!clear(frame)) {
        // Moved up or down first, so that it stays beside this window as it was placed, then
        // across; on the screen, and over no more of this window than the first place was.
        const auto over = [&main](const QRect& r) {
            const QRect shared = r & main;
            return static_cast<long long>(shared.width()) * shared.height();
        };
        std::vector<QPoint> moves;
        for (const QRect& t : taken) {
            moves.insert(moves.end(), {{frame.left(), t.bottom() + 1},
                                       {frame.left(), t.top() - frame.height()},
                                       {t.right() + 1, frame.top()},
                                       {t.left() - frame.width(), frame.top()}});
        }
        // Else beside this window on either side, level with its top, within the screen.
        moves.insert(
            moves.end(),
            {clamped(QRect(QPoint(main.left() - frame.width(), main.top()), frame.size()))
                 .topLeft(),
             clamped(QRect(QPoint(main.right() + 1, main.top()), frame.size())).topLeft()});
        QRect place = frame;
        bool found = false;
        for (const QPoint& at : moves) {
            place.moveTopLeft(at);
            if (room.contains(place) && clear(place) && over(place) <= over(frame)) {
                found = true;
                break;
            }
        }
        if (!found) {
            // Cascaded: down and across by a title bar from the last one it would hide, so that
            // the title of each stays in sight.
            const int step = std::max(margins.top(), 1);
            for (const QRect& t : taken) {
                if (!frame.intersects(t)) continue;
                place.moveTopLeft(t.topLeft() + QPoint(step, step));
                if (place.right() > room.right()) place.moveLeft(t.left() - step);
                if (place.bottom() > room.bottom()) place.moveTop(t.top() - step);
                place = clamped(place);
                const bool titlesSeen =
                    std::none_of(taken.begin(), taken.end(), [&place](const QRect& other) {
                        return place.contains(other.topLeft());
                    });
                if (titlesSeen) break;
            }
        }
        frame = place;
    }
    tool->move(frame.topLeft());
}

void TAppForm::placeSliderRows() {
    for (int i = 0; i < 3; ++i) {
        sliderRows_[i]->setGeometry(0, 16 + 28 * i, GroupBox1->width(), 28);
    }
}
