#include "AppForm.h"
#include "BoxPanel.h"
#include "BuiltinImages.h"
#include "CoverDialog.h"
#include "DataFolder.h"
#include "Decode.h"
#include "EnvironmentBytes.h"
#include "HeadlessContext.h"
#include "Identity.h"
#include "ImageView.h"
#include "InstanceMarker.h"
#include "Pixels.h"
#include "Png.h"
#include "ProductsPanel.h"
#include "Renderer.h"
#include "SceneFile.h"
#include "Shot.h"
#include "ShotSettings.h"
#include "SpinBox.h"
#include "StudioPanel.h"
#include "TempDir.h"
#include "TrackBar.h"
#include "Viewport3D.h"
#include "XWindows.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

struct ShownForm {
    TAppForm form;
    ShownForm() {
        form.FormCreate();
        QSignalSpy drawn(form.Viewport3D1, &Viewport3D::frameDrawn);
        form.show();
        EXPECT_TRUE(drawn.wait(20000));
    }
};

// Opens the Studio panel as the user does, from its menu item.
StudioPanel* openStudio(TAppForm& form) {
    auto* item = form.findChild<QAction*>(QStringLiteral("StudioMenuItem"));
    if (!item) return nullptr;
    item->trigger();
    return form.findChild<StudioPanel*>(QStringLiteral("StudioPanel"));
}

// Opens the Box panel as the user does, from its menu item.
BoxPanel* openBox(TAppForm& form) {
    auto* item = form.findChild<QAction*>(QStringLiteral("BoxMenuItem"));
    if (!item) return nullptr;
    item->trigger();
    return form.findChild<BoxPanel*>(QStringLiteral("BoxPanel"));
}

// Opens the Products panel as the user does, from its menu item.
ProductsPanel* openProducts(TAppForm& form) {
    auto* item = form.findChild<QAction*>(QStringLiteral("ProductsMenuItem"));
    if (!item) return nullptr;
    item->trigger();
    return form.findChild<ProductsPanel*>(QStringLiteral("ProductsPanel"));
}

// Types text into a field as a user does: all of it selected, typed over, Enter.
void typeText(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Types a number into a spin box as a user does: all of it selected, typed over (or deleted,
// for no text), Enter.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

// A picture file of one colour.
void writePicture(const TempDir& dir, const QString& name, int width, int height, QRgb colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    ASSERT_TRUE(picture.save(dir.path(name)));
}

// Waits for the next frame the view paints after whatever the caller just changed.
bool nextFrame(Viewport3D* view) {
    QSignalSpy drawn(view, &Viewport3D::frameDrawn);
    return drawn.wait(20000);
}

// Chooses the entry of a combo box that reads text, as a user picks it.
void choose(QComboBox* combo, const char* text) {
    const int at = combo->findText(QLatin1String(text));
    ASSERT_GE(at, 0) << text;
    combo->setCurrentIndex(at);
}

QStringList entriesOf(const QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

// What the status bar says; empty text while it is not shown.
QString statusOf(const TAppForm& form) {
    const auto* bar = form.findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    return bar && bar->isVisible() ? bar->currentMessage() : QString();
}

// Runs what may show the message box of that name, answers the box's text (empty when none
// showed) and closes it.
QString messageBoxOf(const char* name, const std::function<void()>& run) {
    QString text;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->objectName() == QLatin1String(name)) {
                text = box->text();
                box->accept();
            }
        }
    });
    poll.start();
    run();
    return text;
}

QString errorBoxOf(const std::function<void()>& run) {
    return messageBoxOf("ErrorBox", run);
}

QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// A renderer of its own, as veltrano-render starts one: the built-in pictures on the box.
struct HeadlessRenderer {
    render::HeadlessContext context;
    std::optional<render::Renderer> renderer;
    HeadlessRenderer() {
        renderer.emplace(render::HeadlessContext::getProcAddress);
        renderer->setPicture(render::Material::Main, image::pixelView(builtinMainPictureImage()));
        renderer->setPicture(render::Material::Side, image::pixelView(builtinSidePictureImage()));
    }
    ~HeadlessRenderer() {
        // The view's context may be the current one by now.
        context.makeCurrent();
        renderer.reset();
    }
    QByteArray png(const engine::Shot& shot, int width, int height) {
        context.makeCurrent();
        return bytesOf(image::encodePng(engine::renderShot(*renderer, shot, width, height)));
    }
};

} // namespace

TEST(Identity, CaptionAndVersion) {
    ShownForm shown;
    EXPECT_EQ(shown.form.windowTitle(), "QUINTOR - Veltrano");
    EXPECT_EQ(AppTitle, "QUINTOR - Veltrano");
    EXPECT_EQ(AppVersion, "1.1");
    struct Case {
        const char* fileVersion;
        const char* shown;
    } cases[] = {{"1.1.0.0", "1.1"}, {"2.10.3.4", "2.10"}, {"3.0.12.7", "3.0"},
                 {"", ""},           {"1.1", ""},          {"1.1.0.x", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(versionText(c.fileVersion), c.shown) << c.fileVersion;
}

TEST(Window, ViewFillsTheClientAreaAndShowsTheBoxOnTheTransparentPage) {
    ShownForm window;
    Viewport3D* view = window.form.Viewport3D1;
    EXPECT_EQ(window.form.centralWidget()->size(), QSize(640, 662));
    EXPECT_EQ(view->size(), QSize(630, 439));

    const render::RgbaImage& shown = view->lastFrame();
    ASSERT_EQ(shown.width, 630);
    ASSERT_EQ(shown.height, 439);
    EXPECT_EQ(shown.pixel(3, 3)[3], 0);
    EXPECT_EQ(shown.pixel(300, 250)[3], 255);

    // Where the box is not, the window's own background shows through the view.
    const QImage screen = window.form.grab().toImage();
    const QColor page = view->parentWidget()->palette().window().color();
    EXPECT_EQ(screen.pixelColor(view->mapTo(&window.form, QPoint(3, 3))), page);
    EXPECT_NE(screen.pixelColor(view->mapTo(&window.form, QPoint(300, 250))), page);

    // The export path renders afresh off-screen: the same pixels as on screen.
    const render::RgbaImage own = view->renderImage(630, 439);
    ASSERT_EQ(own.width, 630);
    for (int y = 0; y < 439; ++y) {
        ASSERT_EQ(std::memcmp(shown.pixel(0, y), own.pixel(0, y), 630 * 4), 0) << "row " << y;
    }

    // ... and the same file as the headless renderer writes for that view size.
    TempDir dir;
    QProcess cli;
    cli.start(QStringLiteral(VELTRANO_RENDER_EXE), {"-o", dir.path("headless.png")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const std::vector<std::uint8_t> png = image::encodePng(own);
    EXPECT_EQ(dir.read("headless.png"), QByteArray(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<qsizetype>(png.size())));
}

TEST(Window, ClosingEndsTheEventLoopWithZero) {
    ShownForm shown;
    QTimer::singleShot(0, &shown.form, &QWidget::close);
    EXPECT_EQ(qApp->exec(), 0);
}

TEST(Program, TwoInstancesRunSideBySideAndCloseWithZero) {
    TempDir dir; // a working folder that must stay empty: nothing is written at exit
    QProcess first, second;
    for (QProcess* p : {&first, &second}) {
        p->setWorkingDirectory(dir.path({}));
        p->start(QStringLiteral(VELTRANO_EXE), {});
    }
    ASSERT_TRUE(waitFor([] { return findWindowsTitled("QUINTOR - Veltrano").size() == 2; }))
        << "both windows should open";
    EXPECT_TRUE(InstanceMarkerHeld(QStringLiteral("QUINTOR_Veltrano")));
    for (unsigned long w : findWindowsTitled("QUINTOR - Veltrano"))
        requestClose(w);
    for (QProcess* p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    EXPECT_FALSE(InstanceMarkerHeld(QStringLiteral("QUINTOR_Veltrano")));
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(Program, AnUnreadableStartupPictureEndsStartupWithApplicationErrorAndCodeOne) {
    // The program looks beside its own executable, so it runs from a copy in a scratch folder.
    TempDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELTRANO_EXE), dir.path("veltrano")));
    QFile::setPermissions(dir.path("veltrano"), QFile::ReadOwner | QFile::ExeOwner);
    dir.write("main.bmp", "BM this is no picture");
    QProcess program;
    program.start(dir.path("veltrano"), {});
    ASSERT_TRUE(waitFor([] { return findWindowsTitled("Application Error").size() == 1; }))
        << program.readAllStandardError().toStdString();
    EXPECT_TRUE(findWindowsTitled("QUINTOR - Veltrano").empty()) << "the window is never shown";
    requestClose(findWindowsTitled("Application Error").front());
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

// Run on the usual screen and, as its own ctest entry, at display scale 2 on a 1600 x 1200 screen
// (800 x 600 to Qt), where the window as laid out is taller than the screen.
TEST(Placement, TheWindowAndItsToolWindowsOpenWithinTheScreenBesideEachOther) {
    ShownForm shown;
    TAppForm& form = shown.form;
    ASSERT_NE(form.screen(), nullptr);
    const QRect room = form.screen()->availableGeometry();
    const QRect main = form.frameGeometry();
    EXPECT_TRUE(room.contains(main))
        << "room " << room.height() << ", window top " << main.top() << " bottom " << main.bottom();
    // Only the view gives room: the client area keeps its width and the controls their places.
    EXPECT_EQ(form.centralWidget()->width(), 640);
    EXPECT_EQ(form.findChild<QWidget*>("Panel1")->height(), 154);
    if (room.height() >= 900) {
        EXPECT_EQ(form.centralWidget()->size(), QSize(640, 662));
    }

    const std::pair<const char*, std::function<QWidget*()>> tools[] = {
        {"Studio", [&] { return openStudio(form); }},
        {"Box", [&] { return openBox(form); }},
        {"Products", [&] { return openProducts(form); }}};
    for (const auto& [name, open] : tools) {
        SCOPED_TRACE(name);
        QWidget* tool = open();
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
        const QRect placed = tool->frameGeometry();
        EXPECT_EQ(tool->screen(), form.screen());
        EXPECT_TRUE(room.contains(placed));
        // Right of the window, else left of it, else over its right edge; level with its top
        // where the screen has the room.
        const bool right = placed.left() > main.right();
        const bool left = placed.right() < main.left();
        const bool overRightEdge = placed.left() > main.left() && placed.right() >= main.right();
        EXPECT_TRUE(right || left || overRightEdge)
            << "tool " << placed.left() << ".." << placed.right() << ", window " << main.left()
            << ".." << main.right();
        if (placed.height() <= room.bottom() - main.top() + 1) {
            EXPECT_EQ(placed.top(), main.top());
        }
        tool->close();
    }
}

// With both tool windows open, both are in sight: the second opens clear of the first where the
// screen has the room, else cascaded from it, never over the first one's title.
TEST(Placement, TheSecondToolWindowOpensWhereBothCanBeSeen) {
    const std::pair<const char*, bool> orders[] = {{"Box, then Studio", true},
                                                   {"Studio, then Box", false}};
    for (const auto& [name, boxFirst] : orders) {
        SCOPED_TRACE(name);
        ShownForm shown;
        TAppForm& form = shown.form;
        const auto open = [&form](bool box) -> QWidget* {
            return box ? static_cast<QWidget*>(openBox(form)) : openStudio(form);
        };
        QWidget* first = open(boxFirst);
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
        QWidget* second = open(!boxFirst);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
        const QRect room = form.screen()->availableGeometry();
        const QRect a = first->frameGeometry(), b = second->frameGeometry();
        EXPECT_TRUE(room.contains(a));
        EXPECT_TRUE(room.contains(b));
        EXPECT_NE(a.topLeft(), b.topLeft());
        EXPECT_FALSE(b.contains(a.topLeft()))
            << "first at " << a.left() << "," << a.top() << ", second " << b.left() << ","
            << b.top() << " " << b.width() << "x" << b.height();
        // On the usual screen neither hides the other, nor the middle of the view.
        if (room.height() >= 900) {
            EXPECT_FALSE(a.intersects(b));
            const QPoint middle = form.Viewport3D1->mapToGlobal(form.Viewport3D1->rect().center());
            EXPECT_FALSE(a.contains(middle));
            EXPECT_FALSE(b.contains(middle));
        }
    }
}

// With all three tool windows open, each is in sight: none over another's title, and on the usual
// screen none over another.
TEST(Placement, ThreeToolWindowsOpenWhereAllCanBeSeen) {
    ShownForm shown;
    TAppForm& form = shown.form;
    std::vector<QWidget*> tools{openBox(form), openStudio(form), openProducts(form)};
    for (QWidget* tool : tools) {
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
    }
    const QRect room = form.screen()->availableGeometry();
    for (QWidget* a : tools) {
        EXPECT_TRUE(room.contains(a->frameGeometry())) << a->objectName().toStdString();
        for (QWidget* b : tools) {
            if (a == b) continue;
            SCOPED_TRACE(a->objectName().toStdString() + " and " + b->objectName().toStdString());
            EXPECT_FALSE(a->frameGeometry().contains(b->frameGeometry().topLeft()));
            if (room.height() >= 900) {
                EXPECT_FALSE(a->frameGeometry().intersects(b->frameGeometry()));
            }
        }
    }
}

// The menus and their items are reached from the keyboard: Alt+F opens File, S its Studio item.
TEST(Placement, MenusOpenFromTheKeyboard) {
    ShownForm shown;
    TAppForm& form = shown.form;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* file = form.menuBar()->findChild<QMenu*>(QStringLiteral("MenuItem1"));
    ASSERT_NE(file, nullptr);
    QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return file->isVisible(); }, 5000));
    QTest::keyClick(file, Qt::Key_S);
    auto* studio = form.findChild<StudioPanel*>(QStringLiteral("StudioPanel"));
    ASSERT_NE(studio, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(studio));
}

TEST(Studio, PanelOpensFromTheFileMenuOnceAndDrivesTheView) {
    ShownForm shown;
    TAppForm& form = shown.form;
    const render::RgbaImage plain = form.Viewport3D1->renderImage(630, 439);

    auto* file = form.menuBar()->findChild<QMenu*>(QStringLiteral("MenuItem1"));
    ASSERT_NE(file, nullptr);
    auto* item = form.findChild<QAction*>(QStringLiteral("StudioMenuItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(file->actions().contains(item));
    EXPECT_EQ(item->text(), "&Studio...");

    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->windowTitle(), "Studio");
    EXPECT_FALSE(panel->isModal());
    EXPECT_TRUE(panel->isWindow());
    // Opening it changes nothing the view draws.
    EXPECT_EQ(form.Viewport3D1->renderImage(630, 439).rgba, plain.rgba);
    // Reopening raises the one panel rather than making another.
    panel->hide();
    EXPECT_EQ(openStudio(form), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(form.findChildren<StudioPanel*>().size(), 1);

    // Light from the keyboard, its number shown beside it, reaches the view's scene and a frame.
    panel->Light->setFocus();
    QSignalSpy drawn(form.Viewport3D1, &Viewport3D::frameDrawn);
    QTest::keyClick(panel->Light, Qt::Key_End);
    EXPECT_EQ(panel->Light->value(), 100);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("LightValue"))->text(), "100");
    EXPECT_EQ(form.scene.studio.light, 100);
    EXPECT_TRUE(drawn.wait(20000));
    EXPECT_NE(form.Viewport3D1->lastFrame().rgba, plain.rgba);
    QTest::keyClick(panel->Light, Qt::Key_Left);
    EXPECT_EQ(form.scene.studio.light, 99);
    // Escape puts the panel away; the look stays.
    QTest::keyClick(panel->Light, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(form.scene.studio.light, 99);
    EXPECT_EQ(openStudio(form), panel);

    // A background colour picked through the colour button fills the view where the box is not.
    panel->chooseColour = [](const QColor&, QWidget*, const QString&) {
        return QColor(0x33, 0x66, 0x99);
    };
    EXPECT_FALSE(panel->TopColour->isEnabled());
    panel->BackgroundKind->setCurrentIndex(1);
    EXPECT_TRUE(panel->TopColour->isEnabled());
    EXPECT_FALSE(panel->BottomColour->isEnabled());
    panel->TopColour->click();
    EXPECT_EQ(scene::backgroundText(form.scene.studio.background), "#336699");
    ASSERT_TRUE(nextFrame(form.Viewport3D1));
    const std::uint8_t* corner = form.Viewport3D1->lastFrame().pixel(3, 3);
    EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{0x33, 0x66, 0x99, 255}));
    // ... and "Export Image..." writes what the view shows.
    TempDir dir;
    form.executeDialog = [&](QFileDialog*) { return dir.path("studio.png"); };
    form.Button1Click();
    const std::vector<std::uint8_t> shownPng = image::encodePng(form.Viewport3D1->lastFrame());
    EXPECT_EQ(dir.read("studio.png"), QByteArray(reinterpret_cast<const char*>(shownPng.data()),
                                                 static_cast<qsizetype>(shownPng.size())));
}

TEST(Studio, AnAngleTooWideForTheStudioFrameShowsTheBoxWholeAndRefusesToExport) {
    ShownForm shown;
    TAppForm& form = shown.form;
    form.scene.studio.frame = scene::Frame::Studio;
    form.CameraZ.setAngleOfView(179);
    form.Viewport3D1->update();
    ASSERT_TRUE(nextFrame(form.Viewport3D1));
    // The box whole inside the view's margins, none of it cut away by the camera. Drawn at 179
    // degrees from where the widest angle that fills the view stands the camera, it is small.
    const render::RgbaImage& frame = form.Viewport3D1->lastFrame();
    int covered = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (frame.pixel(x, y)[3] == 0) continue;
            ++covered;
            EXPECT_TRUE(x >= frame.width * 0.07 && x < frame.width * 0.93 &&
                        y >= frame.height * 0.07 && y < frame.height * 0.93)
                << x << "," << y;
        }
    }
    EXPECT_GT(covered, 20);
    TempDir dir;
    form.executeDialog = [&](QFileDialog*) { return dir.path("wide.png"); };
    try {
        form.Button1Click();
        ADD_FAILURE() << "exported";
    } catch (const engine::ShotError& e) {
        EXPECT_NE(std::string(e.what()).find("not 179; wider, the camera would stand so near"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(QFile::exists(dir.path("wide.png")));
}

TEST(Studio, ReflectionOrShadowWidenTheFrameUnlessTheUserChoseIt) {
    ShownForm shown;
    StudioPanel* panel = openStudio(shown.form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->FrameKind->currentText(), "Box");
    QTest::keyClick(panel->Reflection, Qt::Key_Right);
    EXPECT_EQ(shown.form.scene.studio.reflection, 1);
    EXPECT_EQ(shown.form.scene.studio.frame, scene::Frame::Studio);
    EXPECT_EQ(panel->FrameKind->currentText(), "Studio");

    // The user puts it back to Box: turning the shadow on then leaves it there.
    QTest::keyClick(panel->FrameKind, Qt::Key_Up);
    EXPECT_EQ(shown.form.scene.studio.frame, scene::Frame::Box);
    QTest::keyClick(panel->Shadow, Qt::Key_PageUp);
    EXPECT_EQ(shown.form.scene.studio.shadow, 10);
    EXPECT_EQ(shown.form.scene.studio.frame, scene::Frame::Box);
}

TEST(Studio, ALookLaysItsPresetOnTheControlsAndGreysWhatItLeavesUnused) {
    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Look->currentText(), "Studio");
    panel->Light->setValue(70);
    panel->Gloss->setValue(30);
    // Each look is chosen over the one before; the catalogue's finish and turn are then the
    // user's.
    struct Case {
        const char* look;
        std::function<void(StudioPanel&)> then;
    } cases[] = {
        {"Photo", {}},
        {"Dark", {}},
        {"Catalogue",
         [](StudioPanel& panel) {
             panel.Finish->setCurrentText("Metallic");
             QTest::keyClick(panel.Turn, Qt::Key_PageUp);
         }},
        {"Studio", {}},
    };
    // Whether a control counts under a physical look.
    const std::pair<QWidget*, bool> controls[] = {{panel->Light, false}, {panel->Gloss, false},
                                                  {panel->Finish, true}, {panel->Environment, true},
                                                  {panel->Turn, true},   {panel->Exposure, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look);
        scene::Studio expected = form.scene.studio;
        scene::applyLook(expected, *scene::parseLook(QString(c.look).toLower().toStdString()));
        // Back in the studio look the light is the user's again; greyed, the rest keep theirs.
        if (!expected.physical()) {
            expected.light = 70;
            expected.gloss = 30;
        }
        QSignalSpy changed(panel, &StudioPanel::changed);
        panel->Look->setCurrentText(c.look);
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ(form.scene.studio, expected);
        EXPECT_EQ(panel->Light->value(), expected.light);
        EXPECT_EQ(panel->Gloss->value(), expected.gloss);
        EXPECT_EQ(panel->Reflection->value(), expected.reflection);
        EXPECT_EQ(panel->Shadow->value(), expected.shadow);
        EXPECT_EQ(panel->Finish->currentIndex(), int(expected.finish));
        EXPECT_EQ(panel->Environment->currentIndex(), int(expected.environment));
        EXPECT_EQ(panel->Turn->value(), expected.environmentTurn);
        EXPECT_EQ(panel->Exposure->value(), expected.exposure);
        const scene::Background& b = expected.background;
        EXPECT_EQ(panel->BackgroundKind->currentIndex(), !b.opaque ? 0 : b.top == b.bottom ? 1 : 2);
        EXPECT_EQ(panel->FrameKind->currentIndex(), int(expected.frame));
        for (const auto& [control, physical] : controls) {
            const bool used = physical == expected.physical();
            EXPECT_EQ(control->isEnabled(), used) << control->objectName().toStdString();
            // Greyed, its tooltip says why.
            EXPECT_EQ(control->toolTip().isEmpty(), used) << control->objectName().toStdString();
        }
        if (c.then) c.then(*panel);
    }
    EXPECT_EQ(panel->Finish->currentText(), "Metallic");
    EXPECT_EQ(form.scene.studio.environmentTurn, 15);
}

TEST(Studio, ExistingControlsStayWhereTheyWere) {
    ShownForm shown;
    TAppForm& form = shown.form;
    ASSERT_NE(openStudio(form), nullptr);
    // The menus keep their names, order and commands; Exit stays the File menu's last command.
    QList<QAction*> bar = form.menuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->menu()->objectName(), "MenuItem1");
    EXPECT_EQ(bar[1]->menu()->objectName(), "MenuItem3");
    EXPECT_EQ(bar[0]->menu()->actions().last(), form.MenuItem2);
    EXPECT_EQ(
        bar[1]->menu()->actions(),
        (QList<QAction*>{form.MenuItem5, form.findChild<QAction*>("MenuItem6"), form.MenuItem4}));
    // The panel is a window of its own: the main window's client area is as it was.
    EXPECT_EQ(form.centralWidget()->size(), QSize(640, 662));
    EXPECT_EQ(form.Viewport3D1->geometry(), QRect(0, 33, 630, 439));
    EXPECT_EQ(form.findChild<QWidget*>("Panel1")->geometry(), QRect(0, 472, 630, 154));
    EXPECT_EQ(form.SpinBox1->geometry(), QRect(96, 22, 100, 22));
    EXPECT_EQ(form.SpinBox2->geometry(), QRect(512, 22, 100, 22));
    EXPECT_EQ(form.RadioButton1->geometry(), QRect(306, 23, 57, 19));
    EXPECT_EQ(form.RadioButton2->geometry(), QRect(362, 23, 65, 19));
    EXPECT_EQ(form.Button1->geometry(), QRect(0, 0, 137, 33));
}

TEST(Studio, SavedSettingsRenderWhatExportImageWrites) {
    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    // Sliders moved once each, X then Y then Z, as veltrano-render applies them.
    form.TrackBar1->setValue(10);
    form.TrackBar2->setValue(35.25);
    form.TrackBar3->setValue(5);
    form.SpinBox1->setValueF(20);
    form.RadioButton1->setChecked(true);
    form.SpinBox2->setValueF(60);
    panel->Light->setValue(60);
    panel->Gloss->setValue(40);
    panel->Reflection->setValue(30);
    panel->Shadow->setValue(50);
    QList<QColor> colours{QColor(0x20, 0x30, 0x40), QColor(0xf0, 0xe0, 0xd0)};
    panel->chooseColour = [&](const QColor&, QWidget*, const QString&) {
        return colours.takeFirst();
    };
    panel->BackgroundKind->setCurrentIndex(2);
    panel->TopColour->click();
    panel->BottomColour->click();

    TempDir dir;
    QFileDialog* asked = nullptr;
    form.executeDialog = [&](QFileDialog* dialog) {
        asked = dialog;
        return dir.path(dialog == form.SaveDialog1 ? "export.png" : "saved.json");
    };
    EXPECT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->nameFilters(), QStringList{"Settings (*.json)"});
    EXPECT_EQ(asked->defaultSuffix(), "json");
    EXPECT_EQ(asked->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(asked->testOption(QFileDialog::DontConfirmOverwrite));
    form.Button1Click();
    EXPECT_EQ(dir.entries(), (QStringList{"export.png", "saved.json"}));

    const QJsonObject saved = QJsonDocument::fromJson(dir.read("saved.json")).object();
    EXPECT_EQ(saved["x"].toDouble(), 10);
    EXPECT_EQ(saved["y"].toDouble(), 35.25);
    EXPECT_EQ(saved["radius"].toInt(), 20);
    EXPECT_EQ(saved["corner"].toString(), "left");
    EXPECT_EQ(saved["distance"].toDouble(), 60);
    EXPECT_EQ(saved["size"].toString(), "630x439");
    EXPECT_EQ(saved["scale"].toDouble(), 1);
    EXPECT_EQ(saved["light"].toInt(), 60);
    EXPECT_EQ(saved["shadow"].toInt(), 50);
    EXPECT_EQ(saved["background"].toString(), "#203040:#f0e0d0");
    EXPECT_EQ(saved["frame"].toString(), "studio");

    // The file read back into a shot and drawn by a renderer of its own, as veltrano-render
    // draws it, gives the exported bytes.
    const QByteArray exported = dir.read("export.png");
    engine::Shot shot;
    engine::readSettingsFile(dir.str("saved.json"), shot);
    {
        HeadlessRenderer headless;
        EXPECT_EQ(headless.png(shot, 630, 439), exported);
    }
    EXPECT_FALSE(QFile::exists(Settings->fileName()));

    QProcess cli;
    cli.start(QStringLiteral(VELTRANO_RENDER_EXE),
              {"--settings", dir.path("saved.json"), "--size", "630x439", "--scale", "1", "-o",
               dir.path("headless.png")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(dir.read("headless.png"), exported);
}

// veltrano-render's file for a settings file and a size, or its error.
QByteArray commandLineFile(const TempDir& dir, const QString& settings, const QString& out) {
    QProcess cli;
    cli.start(QStringLiteral(VELTRANO_RENDER_EXE),
              {"--settings", dir.path(settings), "-o", dir.path(out)});
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0)
        return "failed: " + cli.readAllStandardError();
    return dir.read(out);
}

// veltrano-render's file for these options at the window's view size, or its error.
QByteArray renderedBy(const TempDir& dir, QStringList options, const QString& out) {
    options << "--size"
            << "630x439"
            << "--scale"
            << "1"
            << "-o" << dir.path(out);
    QProcess cli;
    cli.start(QStringLiteral(VELTRANO_RENDER_EXE), options);
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0)
        return "failed: " + cli.readAllStandardError();
    return dir.read(out);
}

TEST(Studio, AfterTurnsInStepsAndLoadedFilesTheExportIsTheCommandLinesFile) {
    // Each case is used on the window as it was left by the one before, as a user goes on.
    struct Case {
        const char* name;
        std::function<void(TAppForm&, StudioPanel&)> use;
    } cases[] = {
        {"X by 15 arrow-key steps, in the studio",
         [](TAppForm& form, StudioPanel& panel) {
             panel.Light->setValue(60);
             panel.Gloss->setValue(40);
             panel.Reflection->setValue(30);
             panel.Shadow->setValue(50);
             form.TrackBar1->setFocus();
             for (int i = 0; i < 15; ++i)
                 QTest::keyClick(form.TrackBar1, Qt::Key_Right);
         }},
        {"Y 35 and Z 5 by steps, radius 20 on the left, distance 60, no studio",
         [](TAppForm& form, StudioPanel& panel) {
             panel.Light->setValue(0);
             panel.Gloss->setValue(0);
             panel.Reflection->setValue(0);
             panel.Shadow->setValue(0);
             for (int i = 0; i < 15; ++i)
                 QTest::keyClick(form.TrackBar2, Qt::Key_Right);
             for (int i = 0; i < 5; ++i)
                 QTest::keyClick(form.TrackBar3, Qt::Key_Right);
             form.SpinBox1->setValueF(20);
             form.RadioButton1->setChecked(true);
             form.SpinBox2->setValueF(60);
         }},
        {"Y dragged to 69.64",
         [](TAppForm& form, StudioPanel&) {
             for (double y = 35.37; y < 69.64; y += 1.713)
                 form.TrackBar2->setValue(y);
             form.TrackBar2->setValue(69.64);
         }},
        {"the start pose loaded",
         [](TAppForm& form, StudioPanel& panel) {
             TempDir dir;
             dir.write("start.json", R"({"x": 0, "y": 20, "z": 0})");
             form.executeDialog = [&](QFileDialog*) { return dir.path("start.json"); };
             ASSERT_TRUE(errorBoxOf([&] { panel.LoadSettings->click(); }).isEmpty());
         }},
        {"a file saved after X by steps loaded, then the light raised",
         [](TAppForm& form, StudioPanel& panel) {
             for (int i = 0; i < 15; ++i)
                 QTest::keyClick(form.TrackBar1, Qt::Key_Right);
             TempDir dir;
             form.executeDialog = [&](QFileDialog*) { return dir.path("x15.json"); };
             panel.SaveSettings->click();
             for (int i = 0; i < 7; ++i)
                 QTest::keyClick(form.TrackBar3, Qt::Key_Left);
             ASSERT_TRUE(errorBoxOf([&] { panel.LoadSettings->click(); }).isEmpty());
             panel.Light->setValue(70);
         }},
        {"a view past 6 Mpx, drawn in bands",
         [](TAppForm& form, StudioPanel&) { form.Viewport3D1->resize(2600, 2500); }},
        {"a view wider than the renderer's largest bitmap, exported smaller",
         [](TAppForm& form, StudioPanel&) {
             form.Viewport3D1->resize(17000, 40);
             ASSERT_EQ(form.Viewport3D1->framePixelSize(), QSize(16384, 39));
         }},
        {"the photo look in satin, by a window turned 120 degrees, half a stop brighter",
         [](TAppForm& form, StudioPanel& panel) {
             form.Viewport3D1->resize(630, 439);
             panel.Look->setCurrentText("Photo");
             panel.Finish->setCurrentText("Satin");
             panel.Environment->setCurrentText("Window");
             panel.Turn->setValue(120);
             typeInto(panel.Exposure, "0.5");
             ASSERT_EQ(form.scene.studio.exposure, 0.5);
         }},
    };

    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.use(form, *panel);
        const QString name = QString::number(++n);
        form.executeDialog = [&](QFileDialog* dialog) {
            return dir.path(name + (dialog == form.SaveDialog1 ? ".png" : ".json"));
        };
        ASSERT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
        ASSERT_TRUE(errorBoxOf([&] { form.Button1Click(); }).isEmpty());
        const QByteArray exported = dir.read(name + ".png");
        ASSERT_FALSE(exported.isEmpty());
        EXPECT_EQ(commandLineFile(dir, name + ".json", name + ".cli.png"), exported);
    }
    EXPECT_FALSE(QFile::exists(Settings->fileName()));
}

TEST(Studio, LoadSettingsMovesTheControlsAsAUserWould) {
    engine::Shot shot;
    shot.view.x = 12.5;
    shot.view.y = 300;
    shot.radius = 35;
    shot.roundLeft = true;
    shot.view.distance = 120; // past "Distance:"; the wheel goes there too
    shot.view.width = 200;    // the view keeps its own size and the display its scale
    shot.view.height = 100;
    shot.view.scale = 2;
    shot.studio.light = 70;
    shot.studio.reflection = 25;
    shot.studio.background = *scene::parseBackground("#102030");
    shot.studio.frame = scene::Frame::Box;
    TempDir dir;
    const std::string text = engine::settingsFileText(shot);
    dir.write("look.json", QByteArray::fromStdString(text));

    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    // Turned Y, then X: the same slider values would show the box turned otherwise.
    form.TrackBar2->setValue(80);
    form.TrackBar1->setValue(40);
    QFileDialog* asked = nullptr;
    form.executeDialog = [&](QFileDialog* dialog) {
        asked = dialog;
        return dir.path(dialog == form.SettingsSaveDialog ? "turned.json" : "look.json");
    };
    // Saved, the file holds the box as it is turned, beside the sliders' values.
    const scene::Quat turned = form.Box.orientation();
    EXPECT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
    const QJsonObject turnedFile = QJsonDocument::fromJson(dir.read("turned.json")).object();
    EXPECT_EQ(turnedFile["x"].toDouble(), 40);
    EXPECT_EQ(turnedFile["y"].toDouble(), 80);
    ASSERT_TRUE(turnedFile["orientation"].isString());
    {
        engine::Shot back;
        engine::readSettingsFile(dir.str("turned.json"), back);
        EXPECT_EQ(engine::sceneFor(back).box.orientation(), turned);
        // Turned as the sliders' values alone say, the box would stand otherwise.
        back.view.orientation.reset();
        EXPECT_NE(engine::sceneFor(back).box.orientation(), turned);
    }
    EXPECT_TRUE(errorBoxOf([&] { panel->LoadSettings->click(); }).isEmpty());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(asked->nameFilters(), QStringList{"Settings (*.json)"});

    EXPECT_EQ(form.TrackBar1->value(), 12.5);
    EXPECT_EQ(form.TrackBar2->value(), 300);
    EXPECT_EQ(form.TrackBar3->value(), 0);
    EXPECT_EQ(form.Box.rotationAngle(), (scene::Vec3{12.5f, 300, 0}));
    // Turned as the file means, whatever way it had been turned before.
    EXPECT_EQ(form.Box.orientation(), engine::sceneFor(shot).box.orientation());
    EXPECT_EQ(form.SpinBox1->value(), 35);
    EXPECT_EQ(form.Box.XRadius, 3.5f);
    EXPECT_TRUE(form.RadioButton1->isChecked());
    EXPECT_EQ(form.Box.Corners, scene::TopLeft);
    EXPECT_EQ(form.SpinBox2->value(), 100);
    EXPECT_EQ(form.CameraZ.angleOfView(), 120);
    EXPECT_EQ(form.Viewport3D1->size(), QSize(630, 439));
    EXPECT_EQ(panel->Light->value(), 70);
    EXPECT_EQ(panel->Reflection->value(), 25);
    EXPECT_EQ(panel->BackgroundKind->currentText(), "Colour");
    // The file's frame wins over the one turning reflection on chose.
    EXPECT_EQ(panel->FrameKind->currentText(), "Box");
    EXPECT_EQ(form.scene.studio, shot.studio);
    // Saving again gives the same file, but for the view's own size and scale.
    engine::Shot own = shot;
    own.view.width = 630;
    own.view.height = 439;
    own.view.scale = 1;
    EXPECT_EQ(engine::settingsFileText(form.viewShot()), engine::settingsFileText(own));
    // ... and the view is what veltrano-render draws from it.
    {
        HeadlessRenderer headless;
        EXPECT_EQ(headless.png(own, 630, 439),
                  bytesOf(image::encodePng(form.Viewport3D1->renderImage(630, 439))));
    }
    EXPECT_FALSE(QFile::exists(Settings->fileName()));
}

TEST(Studio, ASettingsFileShowsItsLook) {
    TempDir dir;
    dir.write("dark.json", R"({"look": "dark", "finish": "metallic", "exposure": 0.125})");
    engine::Shot file;
    engine::readSettingsFile(dir.str("dark.json"), file);
    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    form.executeDialog = [&](QFileDialog*) { return dir.path("dark.json"); };
    ASSERT_TRUE(errorBoxOf([&] { panel->LoadSettings->click(); }).isEmpty());
    EXPECT_EQ(panel->Look->currentText(), "Dark");
    EXPECT_EQ(panel->Finish->currentText(), "Metallic");
    EXPECT_EQ(panel->Shadow->value(), file.studio.shadow);
    EXPECT_FALSE(panel->Light->isEnabled());
    EXPECT_TRUE(panel->Exposure->isEnabled());
    // The exposure as the file has it, where the box shows two decimals.
    EXPECT_EQ(form.scene.studio, file.studio);
}

TEST(Studio, LoadingABadSettingsFileShowsTheErrorBoxAndChangesNothing) {
    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    form.TrackBar2->setValue(50);
    panel->Light->setValue(30);
    const std::string before = engine::settingsFileText(form.viewShot());
    const scene::Scene sceneBefore = form.scene;

    struct Case {
        const char* name;
        const char* text; // nullptr: no such file
        const char* saying;
    } cases[] = {
        {"cut.json", "{\"x\": 30, \"light\": ", "not valid JSON"},
        {"list.json", "[1, 2]", "not a JSON object"},
        {"typo.json", "{\"x\": 30, \"lihgt\": 3}", "unknown key"},
        {"range.json", "{\"x\": 30, \"light\": 101}", "light"},
        {"colour.json", "{\"background\": \"#12345\"}", "background"},
        {"box.json", "{\"box\": \"1:9:0.0001\"}", "1:1000"},
        {"shape.json", "{\"shape\": \"tube\"}", "shape"},
        {"picture.json", "{\"main\": \"cover.png\"}", "main"},
        {"missing.json", nullptr, "missing.json"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        if (c.text) dir.write(c.name, c.text);
        form.executeDialog = [&](QFileDialog*) { return dir.path(c.name); };
        const QString message = errorBoxOf([&] { panel->LoadSettings->click(); });
        EXPECT_TRUE(message.contains(c.saying)) << c.name << ": " << message.toStdString();
        EXPECT_EQ(engine::settingsFileText(form.viewShot()), before) << c.name;
        EXPECT_EQ(form.scene.studio, sceneBefore.studio) << c.name;
        EXPECT_EQ(form.Box.orientation(), sceneBefore.box.orientation()) << c.name;
    }
    EXPECT_EQ(panel->Light->value(), 30);
    EXPECT_FALSE(QFile::exists(Settings->fileName()));

    // A save that cannot be written shows the box too, and leaves nothing behind.
    form.executeDialog = [&](QFileDialog*) { return dir.path("no-folder/look.json"); };
    const QStringList entries = dir.entries();
    EXPECT_FALSE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
    EXPECT_EQ(dir.entries(), entries);
}

// The user's own HDR environment lights the view and "Export Image..." as "--environment FILE"
// lights veltrano-render's shot; a file that is none is refused and changes nothing; a built-in
// environment chosen again puts the file away. A settings file names no files: saving says so.
TEST(Studio, AnEnvironmentFileLightsTheExportAsTheCommandLinesFile) {
    TempDir dir;
    dir.write("room.hdr", QByteArray::fromStdString(
                              envbytes::radianceHdr(64, 32, envbytes::patchAt(64, 32, 0.25, 0.5))));
    dir.write("broken.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 32 +X 64\n");
    ShownForm shown;
    TAppForm& form = shown.form;
    StudioPanel* panel = openStudio(form);
    ASSERT_NE(panel, nullptr);
    QString file;
    QFileDialog* asked = nullptr;
    form.executeDialog = [&](QFileDialog* dialog) {
        asked = dialog;
        return dir.path(file);
    };
    const auto exported = [&](const QString& name) {
        file = name;
        EXPECT_TRUE(errorBoxOf([&] { form.Button1Click(); }).isEmpty()) << name.toStdString();
        return dir.read(name);
    };
    const auto chooseFile = [&](const QString& name) {
        file = name;
        return errorBoxOf([&] { panel->EnvironmentFile->click(); });
    };
    EXPECT_FALSE(panel->EnvironmentFile->isEnabled()) << "the studio look has no environment";
    panel->Look->setCurrentText("Photo");
    panel->Environment->setCurrentText("Window");
    const QByteArray window = exported("window.png");

    EXPECT_TRUE(chooseFile("room.hdr").isEmpty());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(asked->nameFilters().first().contains("*.hdr *.exr"));
    EXPECT_EQ(panel->Environment->currentText(), "room.hdr");
    ASSERT_TRUE(nextFrame(form.Viewport3D1));
    const QByteArray room = exported("room.png");
    EXPECT_NE(room, window);
    EXPECT_EQ(room, bytesOf(image::encodePng(form.Viewport3D1->lastFrame())));
    EXPECT_EQ(
        renderedBy(dir, {"--look", "photo", "--environment", dir.path("room.hdr")}, "cli-room.png"),
        room);

    // Saved, the file holds the built-in environment the combo had, and the window says so.
    file = "saved.json";
    ASSERT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(dir.read("saved.json")).object()["environment"].toString(),
              "window");
    EXPECT_TRUE(statusOf(form).contains("window")) << statusOf(form).toStdString();
    EXPECT_TRUE(statusOf(form).contains("room.hdr")) << statusOf(form).toStdString();

    const scene::Studio before = form.scene.studio;
    for (const char* bad : {"broken.hdr", "missing.exr", "saved.json"}) {
        const QString message = chooseFile(bad);
        EXPECT_TRUE(message.contains(bad)) << bad << ": " << message.toStdString();
        EXPECT_EQ(form.scene.studio, before) << bad;
        EXPECT_EQ(panel->Environment->currentText(), "room.hdr") << bad;
    }
    EXPECT_EQ(exported("still-room.png"), room);

    panel->Environment->setCurrentText("Window");
    EXPECT_FALSE(form.scene.studio.environmentFile);
    EXPECT_EQ(panel->Environment->count(), 4);
    EXPECT_EQ(exported("window-again.png"), window);
}

// The box the view must hold for these proportions and that product: veltrano-render's.
scene::Box boxFor(const engine::Proportions& proportions, scene::Product product, bool ownBack) {
    engine::Shot shot;
    shot.proportions = proportions;
    product.ownBack = ownBack;
    shot.product = product;
    return engine::sceneFor(shot).box;
}

void expectBox(const TAppForm& form, const scene::Box& want) {
    EXPECT_EQ(form.Box.Width, want.Width);
    EXPECT_EQ(form.Box.Height, want.Height);
    EXPECT_EQ(form.Box.Depth, want.Depth);
    EXPECT_EQ(form.Box.product, want.product);
}

TEST(Box, PanelOpensFromTheFileMenuAndShapesTheView) {
    ShownForm shown;
    TAppForm& form = shown.form;
    const render::RgbaImage plain = form.Viewport3D1->renderImage(630, 439);
    auto* file = form.menuBar()->findChild<QMenu*>(QStringLiteral("MenuItem1"));
    ASSERT_NE(file, nullptr);
    auto* item = form.findChild<QAction*>(QStringLiteral("BoxMenuItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "&Box...");
    const QList<QAction*> fileItems = file->actions();
    EXPECT_EQ(fileItems.indexOf(item), fileItems.indexOf(form.StudioMenuItem) + 1);

    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->windowTitle(), "Box");
    EXPECT_TRUE(panel->isWindow());
    EXPECT_FALSE(panel->isModal());
    // It starts at the box the window always had, and opening it changes nothing drawn.
    EXPECT_EQ(panel->BoxWidth->text(), "5.864582");
    EXPECT_EQ(panel->BoxHeight->text(), "9");
    EXPECT_EQ(panel->BoxDepth->text(), "2.450944");
    EXPECT_EQ(panel->ShapeKind->currentText(), "Box");
    EXPECT_EQ(panel->SpineFit->currentText(), "Around");
    EXPECT_EQ(panel->SpineSide->currentText(), "Left");
    EXPECT_EQ(panel->WallKind->currentText(), "Auto");
    EXPECT_EQ(panel->PagesColour->text(), "#f4efe1");
    EXPECT_EQ(form.Viewport3D1->renderImage(630, 439).rgba, plain.rgba);
    panel->hide();
    EXPECT_EQ(openBox(form), panel);
    EXPECT_EQ(form.findChildren<BoxPanel*>().size(), 1);

    // Proportions typed change the view at once, scaled as veltrano-render scales them; a box of
    // its own proportions is a real product, its spine picture on its wall.
    typeInto(panel->BoxWidth, "9");
    ASSERT_TRUE(nextFrame(form.Viewport3D1));
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 9, 9, 2.450944}));
    scene::Product real;
    real.spineFit = scene::SpineFit::Wall;
    expectBox(form, boxFor({false, 9, 9, 2.450944}, real, false));
    EXPECT_NE(form.Viewport3D1->lastFrame().rgba, plain.rgba);
    const render::RgbaImage square = form.Viewport3D1->lastFrame();
    // A depth more than 1000 times smaller is refused, saying why; box and number stay.
    typeInto(panel->BoxDepth, "0.005");
    EXPECT_TRUE(panel->ProportionsMessage->text().contains("1:1000"))
        << panel->ProportionsMessage->text().toStdString();
    EXPECT_EQ(panel->BoxDepth->text(), "2.450944");
    EXPECT_EQ(form.BoxProportions.depth, 2.450944);
    EXPECT_EQ(form.Viewport3D1->renderImage(630, 439).rgba, square.rgba);
    // 0 makes no box either: refused, saying why.
    typeInto(panel->BoxHeight, "0");
    EXPECT_EQ(form.BoxProportions.height, 9);
    EXPECT_EQ(panel->BoxHeight->text(), "9");
    EXPECT_TRUE(panel->ProportionsMessage->text().contains("must be positive numbers"))
        << panel->ProportionsMessage->text().toStdString();
    typeInto(panel->BoxDepth, "0.75");
    EXPECT_TRUE(panel->ProportionsMessage->text().isEmpty());
    expectBox(form, boxFor({false, 9, 9, 0.75}, real, false));

    // Every product setting reaches the scene's box as veltrano-render gives it.
    panel->chooseColour = [](const QColor&, QWidget*, const QString&) {
        return QColor(0x33, 0x66, 0x99);
    };
    EXPECT_FALSE(panel->WallColour->isEnabled());
    EXPECT_FALSE(panel->PagesColour->isEnabled());
    panel->ShapeKind->setCurrentIndex(1);
    panel->SpineFit->setCurrentIndex(1);
    panel->SpineSide->setCurrentIndex(1);
    panel->WallKind->setCurrentIndex(1);
    EXPECT_TRUE(panel->WallColour->isEnabled());
    panel->WallColour->click();
    panel->chooseColour = [](const QColor&, QWidget*, const QString&) {
        return QColor(0xff, 0xee, 0xdd);
    };
    EXPECT_TRUE(panel->PagesColour->isEnabled());
    panel->PagesColour->click();
    scene::Product book{scene::Shape::Book,
                        scene::SpineFit::Wall,
                        scene::SpineSide::Right,
                        false,
                        scene::Colour{0x33, 0x66, 0x99},
                        scene::Colour{0xff, 0xee, 0xdd}};
    expectBox(form, boxFor({false, 9, 9, 0.75}, book, false));
    EXPECT_EQ(panel->WallColour->text(), "#336699");

    // The back picture: loaded through the window's picture dialog, shown small, drawn on the
    // box's back; "Same as Front" drops it.
    TempDir dir;
    writePicture(dir, "back.png", 40, 60, qRgb(200, 30, 30));
    QFileDialog* asked = nullptr;
    form.executeDialog = [&](QFileDialog* dialog) {
        asked = dialog;
        return dir.path("back.png");
    };
    EXPECT_FALSE(panel->SameAsFront->isEnabled());
    EXPECT_TRUE(errorBoxOf([&] { panel->LoadBack->click(); }).isEmpty());
    EXPECT_EQ(asked, form.OpenDialog1);
    EXPECT_EQ(form.BackTexture->texture().size(), QSize(40, 60));
    EXPECT_EQ(panel->BackPreview->picture().pixel(5, 5), qRgb(200, 30, 30));
    EXPECT_TRUE(panel->SameAsFront->isEnabled());
    expectBox(form, boxFor({false, 9, 9, 0.75}, book, true));
    // A file that is no picture shows the error box and keeps the back as it was.
    dir.write("broken.png", "not a picture");
    form.executeDialog = [&](QFileDialog*) { return dir.path("broken.png"); };
    EXPECT_FALSE(errorBoxOf([&] { panel->LoadBack->click(); }).isEmpty());
    EXPECT_EQ(form.BackTexture->texture().size(), QSize(40, 60));
    EXPECT_TRUE(form.Box.product.ownBack);
    panel->SameAsFront->click();
    EXPECT_TRUE(form.BackTexture->texture().isNull());
    EXPECT_TRUE(panel->BackPreview->picture().isNull());
    EXPECT_FALSE(panel->SameAsFront->isEnabled());
    expectBox(form, boxFor({false, 9, 9, 0.75}, book, false));

    // "From Pictures": width to height of the main picture, depth from the side picture's.
    writePicture(dir, "main.png", 300, 200, qRgb(10, 120, 10));
    writePicture(dir, "side.png", 30, 200, qRgb(10, 10, 120));
    form.executeDialog = [&](QFileDialog*) { return dir.path("main.png"); };
    form.Button3Click();
    form.executeDialog = [&](QFileDialog*) { return dir.path("side.png"); };
    form.Button2Click();
    EXPECT_TRUE(errorBoxOf([&] { panel->FromPictures->click(); }).isEmpty());
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 1.5, 1, 0.15}));
    EXPECT_EQ(panel->BoxWidth->text(), "1.5");
    EXPECT_EQ(panel->BoxDepth->text(), "0.15");
    expectBox(form, boxFor({false, 1.5, 1, 0.15}, book, false));
    // Pictures that give a box further from a cube than 1:1000 are refused, changing nothing.
    writePicture(dir, "strip.png", 1, 2000, qRgb(10, 10, 120));
    form.executeDialog = [&](QFileDialog*) { return dir.path("strip.png"); };
    form.Button2Click();
    EXPECT_TRUE(errorBoxOf([&] { panel->FromPictures->click(); }).contains("1:1000"));
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 1.5, 1, 0.15}));

    EXPECT_EQ(openBox(form), panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel->FromPictures, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(form.Box.product.shape, scene::Shape::Book);
}

TEST(Box, SettingsCarryTheProductBothWays) {
    TempDir dir;
    {
        ShownForm shown;
        TAppForm& form = shown.form;
        BoxPanel* box = openBox(form);
        StudioPanel* studio = openStudio(form);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(studio, nullptr);
        box->ShapeKind->setCurrentIndex(1);
        typeInto(box->BoxWidth, "135");
        typeInto(box->BoxHeight, "190");
        typeInto(box->BoxDepth, "14");
        box->SpineFit->setCurrentIndex(1);
        box->SpineSide->setCurrentIndex(1);
        box->chooseColour = [](const QColor&, QWidget*, const QString& title) {
            return title.startsWith(QLatin1String("Wall")) ? QColor(0x33, 0x66, 0x99)
                                                           : QColor(0xff, 0xee, 0xdd);
        };
        box->WallKind->setCurrentIndex(1);
        box->WallColour->click();
        box->PagesColour->click();
        form.executeDialog = [&](QFileDialog*) { return dir.path("book.json"); };
        studio->SaveSettings->click();
    }
    const QJsonObject saved = QJsonDocument::fromJson(dir.read("book.json")).object();
    EXPECT_EQ(saved["shape"].toString(), "book");
    EXPECT_EQ(saved["box"].toString(), "135:190:14");
    EXPECT_EQ(saved["spine-fit"].toString(), "wall");
    EXPECT_EQ(saved["spine"].toString(), "right");
    EXPECT_EQ(saved["wall"].toString(), "#336699");
    EXPECT_EQ(saved["pages"].toString(), "#ffeedd");

    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* box = openBox(form);
    StudioPanel* studio = openStudio(form);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(studio, nullptr);
    form.executeDialog = [&](QFileDialog*) { return dir.path("book.json"); };
    EXPECT_TRUE(errorBoxOf([&] { studio->LoadSettings->click(); }).isEmpty());
    EXPECT_EQ(box->ShapeKind->currentText(), "Book");
    EXPECT_EQ(box->BoxWidth->text(), "135");
    EXPECT_EQ(box->BoxHeight->text(), "190");
    EXPECT_EQ(box->BoxDepth->text(), "14");
    EXPECT_EQ(box->SpineFit->currentText(), "Wall");
    EXPECT_EQ(box->SpineSide->currentText(), "Right");
    EXPECT_EQ(box->WallKind->currentText(), "Colour");
    EXPECT_EQ(box->WallColour->text(), "#336699");
    EXPECT_EQ(box->PagesColour->text(), "#ffeedd");
    engine::Shot fromFile;
    engine::readSettingsFile(dir.str("book.json"), fromFile);
    expectBox(form, engine::sceneFor(fromFile).box);
    // Saved again, the same product.
    form.executeDialog = [&](QFileDialog*) { return dir.path("again.json"); };
    studio->SaveSettings->click();
    EXPECT_EQ(dir.read("again.json"), dir.read("book.json"));

    // "auto" takes the proportions of the pictures the window shows; pictures that give no
    // box refuse the file and change nothing.
    writePicture(dir, "main.png", 300, 200, qRgb(10, 120, 10));
    writePicture(dir, "side.png", 1, 2000, qRgb(10, 10, 120));
    form.executeDialog = [&](QFileDialog*) { return dir.path("main.png"); };
    form.Button3Click();
    form.executeDialog = [&](QFileDialog*) { return dir.path("side.png"); };
    form.Button2Click();
    dir.write("auto.json", R"({"box": "auto", "shape": "box"})");
    form.executeDialog = [&](QFileDialog*) { return dir.path("auto.json"); };
    EXPECT_TRUE(errorBoxOf([&] { studio->LoadSettings->click(); }).contains("1:1000"));
    EXPECT_EQ(box->ShapeKind->currentText(), "Book");
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 135, 190, 14}));
    writePicture(dir, "side.png", 30, 200, qRgb(10, 10, 120));
    form.executeDialog = [&](QFileDialog*) { return dir.path("side.png"); };
    form.Button2Click();
    form.executeDialog = [&](QFileDialog*) { return dir.path("auto.json"); };
    EXPECT_TRUE(errorBoxOf([&] { studio->LoadSettings->click(); }).isEmpty());
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 1.5, 1, 0.15}));
    EXPECT_EQ(box->BoxWidth->text(), "1.5");
    EXPECT_EQ(box->ShapeKind->currentText(), "Box");
    EXPECT_FALSE(QFile::exists(Settings->fileName()));
}

// For each product, set in the window by "Load Settings..." and the Box panel's back picture,
// "Export Image..." writes the bytes veltrano-render writes from the settings the window saves
// (and the same back picture). Both draw with
// the same renderer, so this holds whatever the renderer makes of the product.
TEST(Box, ExportEqualsVeltranoRenderForEveryProduct) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings; // over the defaults
        bool back;
    } cases[] = {
        {"default", {}, false},
        {"thin", {{"box", "1:1:0.2"}, {"spine-fit", "wall"}, {"wall", "#336699"}}, false},
        {"book",
         {{"shape", "book"},
          {"box", "135:190:14"},
          {"spine", "right"},
          {"pages", "#ffeedd"},
          {"radius", "30"}},
         false},
        {"wide", {{"box", "9:1:9"}, {"y", "200"}, {"x", "15"}}, false},
        {"back", {{"box", "6:9:0.75"}, {"y", "160"}}, true},
    };
    TempDir dir;
    writePicture(dir, "back-picture.png", 64, 96, qRgb(200, 30, 30));
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* box = openBox(form);
    StudioPanel* studio = openStudio(form);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(studio, nullptr);
    QByteArray defaultPng;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        engine::Shot shot;
        for (const auto& [key, value] : c.settings)
            engine::setShotSetting(shot, key, value, key);
        dir.write(name + ".in.json", QByteArray::fromStdString(engine::settingsFileText(shot)));
        form.executeDialog = [&](QFileDialog* dialog) {
            if (dialog == form.SettingsOpenDialog) return dir.path(name + ".in.json");
            if (dialog == form.SettingsSaveDialog) return dir.path(name + ".json");
            if (dialog == form.OpenDialog1) return dir.path("back-picture.png");
            return dir.path(name + ".png");
        };
        ASSERT_TRUE(errorBoxOf([&] { studio->LoadSettings->click(); }).isEmpty());
        if (c.back) {
            box->LoadBack->click();
        } else if (box->SameAsFront->isEnabled()) {
            box->SameAsFront->click();
        }
        EXPECT_EQ(form.Box.product.ownBack, c.back);
        form.Button1Click();
        studio->SaveSettings->click();
        const QByteArray exported = dir.read(name + ".png");
        ASSERT_FALSE(exported.isEmpty());
        if (defaultPng.isEmpty()) {
            defaultPng = exported;
            // The window's defaults draw the box it always drew.
            HeadlessRenderer headless;
            EXPECT_EQ(headless.png(engine::Shot{}, 630, 439), exported);
        } else {
            EXPECT_NE(exported, defaultPng);
        }

        QStringList args{
            "--settings", dir.path(name + ".json"),   "--size", "630x439", "--scale", "1",
            "-o",         dir.path(name + ".cli.png")};
        if (c.back) args << "--back" << dir.path("back-picture.png");
        QProcess cli;
        cli.start(QStringLiteral(VELTRANO_RENDER_EXE), args);
        ASSERT_TRUE(cli.waitForFinished(60000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        EXPECT_EQ(dir.read(name + ".cli.png"), exported);
    }
}

// A refused proportion says why, every line of it in sight, and the message stays after the
// field has gone back to the number the box has, until the user goes on: Enter on a number the
// box takes, or any other change in the window.
TEST(Box, ARefusedProportionSaysWhyWholeUntilTheUserGoesOn) {
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QLabel* message = panel->ProportionsMessage;
    const int height = panel->height();
    // As high as its lines at its width, and between the rows above and below it, all of
    // them inside the window.
    const auto shownWhole = [&] {
        return message->isVisible() &&
               message->height() >= message->heightForWidth(message->width()) &&
               message->geometry().top() > panel->FromPictures->geometry().bottom() &&
               message->geometry().bottom() < panel->SpineFit->geometry().top() &&
               panel->rect().contains(panel->LoadSettings->geometry());
    };

    struct Refused {
        ProportionBox* box;
        const char* typed;
        const char* saying;
    } refused[] = {
        {panel->BoxDepth, "0.005", "is further from a cube than 1:1000"},
        // Small, but a number: the check says what is wrong with it.
        {panel->BoxDepth, "0.0001", "is further from a cube than 1:1000"},
        {panel->BoxDepth, "0", "the box's width, height and depth must be positive numbers"},
        {panel->BoxWidth, "0.0000001", "must be positive numbers"}, // 0 to six decimals
        {panel->BoxHeight, "", "must be positive numbers"},
        {panel->BoxHeight, ".", "must be positive numbers"},
    };
    const engine::Proportions start = form.BoxProportions;
    for (const Refused& r : refused) {
        SCOPED_TRACE(std::string(r.box->accessibleName().toStdString()) + " \"" + r.typed + "\"");
        const QString shown = r.box->text();
        typeInto(r.box, QLatin1String(r.typed));
        EXPECT_EQ(r.box->text(), shown);
        EXPECT_EQ(form.BoxProportions, start);
        EXPECT_TRUE(message->text().contains(QLatin1String(r.saying)))
            << message->text().toStdString();
        EXPECT_TRUE(waitFor(shownWhole, 5000))
            << message->height() << " of " << message->heightForWidth(message->width());
    }

    struct GoingOn {
        const char* name;
        std::function<void()> goOn;
    } goingOn[] = {
        {"Enter on the number shown", [&] { typeInto(panel->BoxDepth, panel->BoxDepth->text()); }},
        {"a number the box takes", [&] { typeInto(panel->BoxWidth, "8"); }},
        {"an arrow step", [&] { QTest::keyClick(panel->BoxHeight, Qt::Key_Up); }},
        // Before the book: a book's depth is not taken from the built-in side picture.
        {"From Pictures", [&] { panel->FromPictures->click(); }},
        {"another shape",
         [&] { panel->ShapeKind->setCurrentIndex(1 - panel->ShapeKind->currentIndex()); }},
    };
    for (const GoingOn& g : goingOn) {
        SCOPED_TRACE(g.name);
        typeInto(panel->BoxDepth, "0");
        ASSERT_FALSE(message->text().isEmpty());
        // Leaving the field, or refusing the same again, leaves the message as it is.
        QTest::keyClick(panel->BoxDepth, Qt::Key_Tab);
        EXPECT_FALSE(message->text().isEmpty());
        typeInto(panel->BoxDepth, "0");
        EXPECT_FALSE(message->text().isEmpty());
        EXPECT_TRUE(waitFor(shownWhole, 5000));
        g.goOn();
        EXPECT_TRUE(message->text().isEmpty()) << message->text().toStdString();
        // The window gives back the room the message took.
        EXPECT_TRUE(waitFor([&] { return panel->height() == height; }, 5000))
            << panel->height() << ", not " << height;
    }

    // An arrow step refused says why too, and Enter on the number shown then answers it.
    typeInto(panel->BoxWidth, "9");
    typeInto(panel->BoxHeight, "9");
    typeInto(panel->BoxDepth, "0.009");
    ASSERT_TRUE(message->text().isEmpty());
    QTest::keyClick(panel->BoxDepth, Qt::Key_Down);
    EXPECT_EQ(panel->BoxDepth->text(), "0.009");
    EXPECT_TRUE(message->text().contains("1:1000")) << message->text().toStdString();
    typeInto(panel->BoxDepth, "0.009");
    EXPECT_TRUE(message->text().isEmpty()) << message->text().toStdString();
}

// A book's spine picture always lies on its spine wall alone: "Spine fit" is greyed while the
// shape is Book, however it came to be one, and the keyboard cannot change it.
TEST(Box, SpineFitIsGreyedForABook) {
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    TempDir dir;
    dir.write("book.json", R"({"shape": "book"})");
    dir.write("box.json", R"({"shape": "box"})");
    const auto load = [&](const char* name) {
        form.executeDialog = [&dir, name](QFileDialog*) { return dir.path(QLatin1String(name)); };
        EXPECT_TRUE(errorBoxOf([&] { panel->LoadSettings->click(); }).isEmpty());
    };
    struct Case {
        const char* name;
        std::function<void()> shape;
        bool book;
    } cases[] = {
        {"Book chosen", [&] { panel->ShapeKind->setCurrentIndex(1); }, true},
        {"Box chosen", [&] { panel->ShapeKind->setCurrentIndex(0); }, false},
        {"a book's settings loaded", [&] { load("book.json"); }, true},
        {"a box's settings loaded", [&] { load("box.json"); }, false},
    };
    EXPECT_TRUE(panel->SpineFit->isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.shape();
        EXPECT_EQ(panel->ShapeKind->currentText(), c.book ? "Book" : "Box");
        EXPECT_EQ(panel->SpineFit->isEnabled(), !c.book);
        EXPECT_EQ(panel->PagesColour->isEnabled(), c.book);
        const scene::SpineFit fit = form.Box.product.spineFit;
        QTest::keyClick(panel->SpineFit, fit == scene::SpineFit::Wall ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(form.Box.product.spineFit == fit, c.book);
        QTest::keyClick(panel->SpineFit, fit == scene::SpineFit::Wall ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_EQ(form.Box.product.spineFit, fit);
    }
}

// Each shape chosen in the Box window is the product veltrano-render makes of "--shape NAME"
// without "--box": one sold in one size comes in it, any other in the proportions the user gave,
// its corners and spine fit its own, and what it leaves unused greyed. Both windows offer every
// shape, and a settings file's shows chosen.
TEST(Box, EveryShapeChosenIsTheCommandLinesProduct) {
    struct Case {
        const char* words;
        const char* name;          // veltrano-render's
        const char* width;         // the proportions shown
        bool corners, pages, side; // Corner Radius, Pages and Spine take a setting
    } cases[] = {
        {"Book", "book", "5.864582", true, true, true},
        {"Hardcover", "hardcover", "5.864582", true, true, true},
        {"Magazine", "magazine", "5.864582", true, true, true},
        {"DVD case", "dvd-case", "135", false, false, true},
        {"Blu-ray case", "bluray-case", "128.5", false, false, true},
        {"Jewel case", "jewel-case", "142", false, false, true},
        {"E-reader", "ereader", "115", false, false, false},
        {"Tablet", "tablet", "178", false, false, false},
        {"Phone", "phone", "72", false, false, false},
        // The box the window always had, Around making Spine count for nothing.
        {"Box", "box", "5.864582", true, false, false},
    };
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ProductsPanel* products = openProducts(form);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(products, nullptr);
    const QStringList every{"Box",          "Book",       "Hardcover", "Magazine", "DVD case",
                            "Blu-ray case", "Jewel case", "E-reader",  "Tablet",   "Phone"};
    EXPECT_EQ(entriesOf(panel->ShapeKind), every);
    EXPECT_EQ(entriesOf(products->ShapeKind), every);
    const QSize front = form.MainTexture->texture().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        choose(panel->ShapeKind, c.words);
        engine::Shot want;
        engine::setShotSetting(want, "shape", c.name, "--shape");
        engine::takeFrontRatio(want, front.width(), front.height());
        expectBox(form, engine::sceneFor(want).box);
        EXPECT_EQ(form.SpinBox1->value(), want.radius);
        EXPECT_EQ(panel->BoxWidth->text(), c.width);
        EXPECT_EQ(form.SpinBox1->isEnabled(), c.corners);
        EXPECT_EQ(form.RadioButton1->isEnabled(), c.corners);
        EXPECT_EQ(panel->PagesColour->isEnabled(), c.pages);
        EXPECT_EQ(panel->SpineSide->isEnabled(), c.side);
        EXPECT_EQ(panel->SpineFit->isEnabled(), want.product.shape == scene::Shape::Box);
    }

    // Proportions the user gave come back with a shape that has no size of its own.
    choose(panel->ShapeKind, "Book");
    typeInto(panel->BoxDepth, "0.75");
    choose(panel->ShapeKind, "DVD case");
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 135, 190, 14}));
    choose(panel->ShapeKind, "Hardcover");
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 5.864582, 9, 0.75}));

    TempDir dir;
    dir.write("jewel.json", R"({"shape": "jewel-case"})");
    form.executeDialog = [&](QFileDialog*) { return dir.path("jewel.json"); };
    EXPECT_TRUE(errorBoxOf([&] { panel->LoadSettings->click(); }).isEmpty());
    EXPECT_EQ(panel->ShapeKind->currentText(), "Jewel case");
    EXPECT_FALSE(form.SpinBox1->isEnabled());
    EXPECT_FALSE(panel->PagesColour->isEnabled());
}

// A device's screen shows the front picture whole in its own proportions, as veltrano-render
// draws it: the export of a phone with a wide picture is the command line's file. A jewel case's
// square booklet cuts such a picture, and the status bar says so while it does.
TEST(Box, AFrontPictureLiesInItsOwnProportionsAsVeltranoRenderLaysIt) {
    TempDir dir;
    writePicture(dir, "wide.png", 300, 100, qRgb(20, 160, 60));
    writePicture(dir, "square.png", 100, 100, qRgb(20, 60, 160));
    dir.write("jewel.json", R"({"shape": "jewel-case"})");
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    QString file;
    form.executeDialog = [&](QFileDialog* dialog) {
        if (dialog == form.SaveDialog1) return dir.path("export.png");
        if (dialog == form.SettingsSaveDialog) return dir.path("saved.json");
        return dir.path(file);
    };
    file = "wide.png";
    form.Button3Click();
    choose(panel->ShapeKind, "Phone");
    EXPECT_EQ(form.Box.product.frontRatio, 3.0f);
    EXPECT_TRUE(statusOf(form).isEmpty()) << statusOf(form).toStdString();
    ASSERT_TRUE(errorBoxOf([&] { form.Button1Click(); }).isEmpty());
    ASSERT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
    const QByteArray exported = dir.read("export.png");
    ASSERT_FALSE(exported.isEmpty());
    EXPECT_EQ(renderedBy(dir,
                         {"--settings", dir.path("saved.json"), "--main", dir.path("wide.png")},
                         "cli.png"),
              exported);

    const QString cut = QStringLiteral("a jewel case's booklet is square");
    struct Case {
        const char* name;
        std::function<void()> make;
        bool cut;
    } cases[] = {
        {"a jewel case chosen", [&] { choose(panel->ShapeKind, "Jewel case"); }, true},
        {"the box chosen", [&] { choose(panel->ShapeKind, "Box"); }, false},
        {"a jewel case's settings loaded",
         [&] {
             file = "jewel.json";
             panel->LoadSettings->click();
         },
         true},
        {"a square front picture loaded",
         [&] {
             file = "square.png";
             form.Button3Click();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(errorBoxOf(c.make).isEmpty());
        EXPECT_EQ(statusOf(form).contains(cut), c.cut) << statusOf(form).toStdString();
    }
}

// The corner radius and the spine fit follow the product the user makes, as veltrano-render's do
// for the same options, until the user sets them; then they stay, whatever the product. The
// export is the command line's file for those options, and the settings saved give it again.
TEST(Box, TheCornerAndTheSpineFitFollowTheProductUntilTheUserSetsThem) {
    const auto proportions = [](BoxPanel& panel, const char* w, const char* h, const char* d) {
        typeInto(panel.BoxWidth, QLatin1String(w));
        typeInto(panel.BoxHeight, QLatin1String(h));
        typeInto(panel.BoxDepth, QLatin1String(d));
    };
    struct Case {
        const char* name;
        std::function<void(TAppForm&, BoxPanel&)> make;
        QStringList options; // veltrano-render's for the same product
        int radius;
        const char* fit;
    } cases[] = {
        {"a book",
         [&](TAppForm&, BoxPanel& panel) {
             panel.ShapeKind->setCurrentIndex(1);
             proportions(panel, "6", "9", "0.75");
         },
         {"--shape", "book", "--box", "6:9:0.75"},
         0,
         "Wall"},
        {"a box of its own proportions",
         [&](TAppForm&, BoxPanel& panel) { proportions(panel, "135", "190", "14"); },
         {"--box", "135:190:14"},
         0,
         "Wall"},
        {"a radius set by hand, then a book",
         [](TAppForm& form, BoxPanel& panel) {
             typeInto(form.SpinBox1, "30");
             panel.ShapeKind->setCurrentIndex(1);
         },
         {"--shape", "book", "--radius", "30"},
         30,
         "Wall"},
        {"a radius set by hand, then a phone, whose corners are its own",
         [](TAppForm& form, BoxPanel& panel) {
             typeInto(form.SpinBox1, "30");
             choose(panel.ShapeKind, "Phone");
         },
         {"--shape", "phone"},
         30,
         "Wall"},
        {"a book made the box again",
         [](TAppForm&, BoxPanel& panel) {
             panel.ShapeKind->setCurrentIndex(1);
             panel.ShapeKind->setCurrentIndex(0);
         },
         {},
         2,
         "Around"},
        {"Wall chosen, then a book, then the box again",
         [](TAppForm&, BoxPanel& panel) {
             panel.SpineFit->setCurrentIndex(1);
             panel.ShapeKind->setCurrentIndex(1);
             panel.ShapeKind->setCurrentIndex(0);
         },
         {"--spine-fit", "wall"},
         2,
         "Wall"},
        {"Around chosen for a box of its own, then a book, then the box again",
         [&](TAppForm&, BoxPanel& panel) {
             proportions(panel, "135", "190", "14");
             panel.SpineFit->setCurrentIndex(0);
             panel.ShapeKind->setCurrentIndex(1);
             EXPECT_EQ(panel.SpineFit->currentText(), "Wall");
             panel.ShapeKind->setCurrentIndex(0);
         },
         {"--box", "135:190:14", "--spine-fit", "around"},
         0,
         "Around"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownForm shown;
        TAppForm& form = shown.form;
        BoxPanel* panel = openBox(form);
        ASSERT_NE(panel, nullptr);
        c.make(form, *panel);
        EXPECT_EQ(form.SpinBox1->value(), c.radius);
        EXPECT_EQ(panel->SpineFit->currentText(), c.fit);
        form.executeDialog = [&](QFileDialog* dialog) {
            return dir.path(dialog == form.SaveDialog1 ? "export.png" : "saved.json");
        };
        ASSERT_TRUE(errorBoxOf([&] { form.Button1Click(); }).isEmpty());
        ASSERT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
        const QByteArray exported = dir.read("export.png");
        ASSERT_FALSE(exported.isEmpty());
        EXPECT_EQ(renderedBy(dir, c.options, "options.png"), exported);
        EXPECT_EQ(commandLineFile(dir, "saved.json", "settings.png"), exported);
    }
}

// Under Around the spine picture runs round every wall: the spine's side and the walls' colour
// would change nothing, so they are greyed and the product holds neither, while the controls keep
// the user's choice for Wall. A file saved either way is one veltrano-render reads, and draws as
// the window does.
TEST(Box, UnderAroundTheSpinesSideAndTheWallsAreGreyed) {
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->SpineFit->currentText(), "Around");
    EXPECT_FALSE(panel->SpineSide->isEnabled());
    EXPECT_FALSE(panel->WallKind->isEnabled());
    EXPECT_FALSE(panel->WallColour->isEnabled());
    panel->SpineFit->setCurrentIndex(1);
    panel->SpineSide->setCurrentIndex(1);
    panel->chooseColour = [](const QColor&, QWidget*, const QString&) {
        return QColor(0x33, 0x66, 0x99);
    };
    panel->WallKind->setCurrentIndex(1);
    panel->WallColour->click();

    struct Case {
        int fit;
        const char* name;
        bool wall;
    } cases[] = {{0, "Around", false}, {1, "Wall", true}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel->SpineFit->setCurrentIndex(c.fit);
        EXPECT_EQ(panel->SpineSide->isEnabled(), c.wall);
        EXPECT_EQ(panel->WallKind->isEnabled(), c.wall);
        EXPECT_EQ(panel->WallColour->isEnabled(), c.wall);
        EXPECT_EQ(panel->SpineSide->currentText(), "Right");
        EXPECT_EQ(panel->WallKind->currentText(), "Colour");
        QTest::keyClick(panel->SpineSide, Qt::Key_Up);
        QTest::keyClick(panel->WallKind, Qt::Key_Up);
        EXPECT_EQ(panel->SpineSide->currentText(), c.wall ? "Left" : "Right");
        EXPECT_EQ(panel->WallKind->currentText(), c.wall ? "Auto" : "Colour");
        QTest::keyClick(panel->SpineSide, Qt::Key_Down);
        QTest::keyClick(panel->WallKind, Qt::Key_Down);
        EXPECT_EQ(form.Box.product.spine,
                  c.wall ? scene::SpineSide::Right : scene::SpineSide::Left);
        EXPECT_EQ(form.Box.product.wall,
                  c.wall ? std::optional(scene::Colour{0x33, 0x66, 0x99}) : std::nullopt);

        const QString name = QLatin1String(c.name);
        form.executeDialog = [&](QFileDialog* dialog) {
            return dir.path(name + (dialog == form.SaveDialog1 ? ".png" : ".json"));
        };
        ASSERT_TRUE(errorBoxOf([&] { form.Button1Click(); }).isEmpty());
        ASSERT_TRUE(errorBoxOf([&] { panel->SaveSettings->click(); }).isEmpty());
        const QJsonObject saved = QJsonDocument::fromJson(dir.read(name + ".json")).object();
        EXPECT_EQ(saved["spine"].toString(), c.wall ? "right" : "left");
        EXPECT_EQ(saved["wall"].toString(), c.wall ? "#336699" : "auto");
        EXPECT_EQ(commandLineFile(dir, name + ".json", name + ".cli.png"), dir.read(name + ".png"));
    }
}

// A book's depth from the pictures is the side picture's: with the built-in one, "From Pictures"
// and a settings file's "box": "auto" are refused, saying why, and change nothing, as
// veltrano-render refuses "--shape book --box auto" without "--side"; a side picture of the
// user's gives the depth.
TEST(Box, ABooksDepthFromThePicturesNeedsASidePictureOfTheUsers) {
    TempDir dir;
    dir.write("auto.json", R"({"shape": "book", "box": "auto"})");
    writePicture(dir, "main.png", 300, 200, qRgb(10, 120, 10));
    writePicture(dir, "side.png", 30, 200, qRgb(10, 10, 120));
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    panel->ShapeKind->setCurrentIndex(1);
    typeInto(panel->BoxDepth, "0.75");
    const engine::Proportions typed = form.BoxProportions;
    struct Case {
        const char* name;
        std::function<void()> ask;
    } cases[] = {
        {"From Pictures", [&] { panel->FromPictures->click(); }},
        {"a settings file",
         [&] {
             form.executeDialog = [&](QFileDialog*) { return dir.path("auto.json"); };
             panel->LoadSettings->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = errorBoxOf(c.ask);
        EXPECT_TRUE(message.contains("takes the book's depth from the side picture") &&
                    message.contains("Load Side Image"))
            << message.toStdString();
        EXPECT_EQ(form.BoxProportions, typed);
        EXPECT_EQ(form.Box.product.shape, scene::Shape::Book);
    }
    form.executeDialog = [&](QFileDialog*) { return dir.path("main.png"); };
    form.Button3Click();
    form.executeDialog = [&](QFileDialog*) { return dir.path("side.png"); };
    form.Button2Click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.executeDialog = [&](QFileDialog*) { return dir.path("auto.json"); };
        typeInto(panel->BoxDepth, "0.75");
        EXPECT_TRUE(errorBoxOf(c.ask).isEmpty());
        EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 1.5, 1, 0.15}));
        EXPECT_EQ(form.Box.product.shape, scene::Shape::Book);
    }
}

// The Box window's "Save Settings..." and "Load Settings..." are the Studio window's: the same
// dialogs, opened over the window that asks, the same file saved, the same file loaded into
// both windows, and a bad file refused in the same way.
TEST(Box, TheBoxWindowSavesAndLoadsSettingsAsTheStudioWindowDoes) {
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* box = openBox(form);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->SaveSettings->objectName(), "BoxSaveSettings");
    EXPECT_EQ(box->LoadSettings->objectName(), "BoxLoadSettings");
    EXPECT_EQ(box->SaveSettings->text(), "Sa&ve Settings...");
    EXPECT_EQ(box->LoadSettings->text(), "Loa&d Settings...");
    EXPECT_TRUE(box->SaveSettings->isVisible());
    EXPECT_TRUE(box->LoadSettings->isVisible());

    // Saved before the Studio window was ever opened.
    ASSERT_EQ(form.StudioWindow, nullptr);
    box->ShapeKind->setCurrentIndex(1);
    typeInto(box->BoxDepth, "0.5");
    TempDir dir;
    QString file;
    QFileDialog* asked = nullptr;
    form.executeDialog = [&](QFileDialog* dialog) {
        asked = dialog;
        return dir.path(file);
    };
    file = "box.json";
    EXPECT_TRUE(errorBoxOf([&] { box->SaveSettings->click(); }).isEmpty());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked, form.SettingsSaveDialog);
    EXPECT_EQ(asked->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(asked->nameFilters(), QStringList{"Settings (*.json)"});
    EXPECT_EQ(asked->defaultSuffix(), "json");
    EXPECT_EQ(asked->parentWidget(), box);
    StudioPanel* studio = openStudio(form);
    ASSERT_NE(studio, nullptr);
    file = "studio.json";
    EXPECT_TRUE(errorBoxOf([&] { studio->SaveSettings->click(); }).isEmpty());
    EXPECT_EQ(asked, form.SettingsSaveDialog);
    EXPECT_EQ(asked->parentWidget(), studio);
    EXPECT_EQ(dir.read("box.json"), dir.read("studio.json"));
    const QJsonObject saved = QJsonDocument::fromJson(dir.read("box.json")).object();
    EXPECT_EQ(saved["shape"].toString(), "book");
    EXPECT_EQ(saved["box"].toString(), "5.864582:9:0.5");

    // Loaded from the Box window: both windows show the file.
    dir.write("look.json", R"({"shape": "box", "box": "2:3:1", "spine-fit": "wall", "light": 40})");
    file = "look.json";
    EXPECT_TRUE(errorBoxOf([&] { box->LoadSettings->click(); }).isEmpty());
    EXPECT_EQ(asked, form.SettingsOpenDialog);
    EXPECT_EQ(asked->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(asked->parentWidget(), box);
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 2, 3, 1}));
    EXPECT_EQ(box->ShapeKind->currentText(), "Box");
    EXPECT_EQ(box->BoxWidth->text(), "2");
    EXPECT_EQ(box->SpineFit->currentText(), "Wall");
    EXPECT_EQ(studio->Light->value(), 40);
    EXPECT_EQ(form.scene.studio.light, 40);

    // A file that cannot be read: the Error box, and nothing changes.
    const std::string before = engine::settingsFileText(form.viewShot());
    dir.write("bad.json", R"({"box": "1:9:0.0001", "light": 10})");
    file = "bad.json";
    EXPECT_TRUE(errorBoxOf([&] { box->LoadSettings->click(); }).contains("1:1000"));
    EXPECT_EQ(engine::settingsFileText(form.viewShot()), before);
    EXPECT_EQ(studio->Light->value(), 40);
    EXPECT_FALSE(QFile::exists(Settings->fileName()));
}

// A full cover of three bands, back | spine | front, for a 6 x 9 in book of 200 pages of white
// paper (a spine of 0.4504 in) with 0.125 in of bleed, at 100 dpi: 1270 x 925 pixels.
constexpr QRgb kBackColour = qRgb(200, 40, 40), kSpineColour = qRgb(40, 160, 40),
               kFrontColour = qRgb(40, 60, 200);

void writeCover(const TempDir& dir, const QString& name, int width) {
    QImage cover(width, 925, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        // The back ends 12.5 + 600 px in, the spine 45 px after it.
        const QRgb colour = x < 613 ? kBackColour : x < 658 ? kSpineColour : kFrontColour;
        for (int y = 0; y < cover.height(); ++y)
            cover.setPixel(x, y, colour);
    }
    ASSERT_TRUE(cover.save(dir.path(name)));
}

QRgb centreOf(const QImage& picture) {
    return picture.pixel(picture.width() / 2, picture.height() / 2);
}

TEST(Cover, LoadCoverPutsItsFacesOnTheBookAsVeltranoRenderDoes) {
    TempDir dir;
    writeCover(dir, "cover.png", 1270);
    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* box = openBox(form);
    StudioPanel* studio = openStudio(form);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(studio, nullptr);
    auto* file = form.menuBar()->findChild<QMenu*>(QStringLiteral("MenuItem1"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(form.LoadCoverMenuItem->text(), "Load &Cover...");
    EXPECT_EQ(file->actions().indexOf(form.LoadCoverMenuItem),
              file->actions().indexOf(form.BoxMenuItem) + 1);

    form.executeDialog = [&](QFileDialog* dialog) {
        if (dialog == form.SettingsSaveDialog) return dir.path("book.json");
        if (dialog == form.SaveDialog1) return dir.path("export.png");
        EXPECT_EQ(dialog, form.OpenDialog1);
        return dir.path("cover.png");
    };
    form.executeCoverDialog = [](CoverDialog* dialog) {
        EXPECT_EQ(dialog->Bleed->text(), "0.125in");
        dialog->TrimSize->setText("6x9in");
        dialog->SpineByPages->setChecked(true);
        dialog->PageCount->setValue(200);
        dialog->Paper->setCurrentIndex(0); // white
        return true;
    };
    EXPECT_TRUE(errorBoxOf([&] { form.LoadCoverMenuItem->trigger(); }).isEmpty());

    // Each face on its picture and in its preview, without the bleed.
    EXPECT_EQ(form.MainTexture->texture().size(), QSize(600, 900));
    const std::tuple<const char*, const QImage&, const QImage&, QRgb> faces[] = {
        {"front", form.MainTexture->texture(), form.Image1->picture(), kFrontColour},
        {"spine", form.SideTexture->texture(), form.Image2->picture(), kSpineColour},
        {"back", form.BackTexture->texture(), box->BackPreview->picture(), kBackColour}};
    for (const auto& [name, texture, preview, colour] : faces) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QColor(centreOf(texture)), QColor(colour));
        EXPECT_EQ(QColor(centreOf(preview)), QColor(colour));
    }
    // The book the cover is for, its spine on its wall and its own back.
    EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 6, 9, 200 * 0.002252}));
    EXPECT_EQ(box->BoxDepth->text(), "0.4504");
    EXPECT_EQ(box->SpineFit->currentText(), "Wall");
    EXPECT_TRUE(form.Box.product.ownBack);
    EXPECT_TRUE(form.statusBar()->currentMessage().contains("100 dpi"))
        << form.statusBar()->currentMessage().toStdString();

    // Turned to face the camera, the book shows its front.
    form.TrackBar2->setValue(0);
    ASSERT_TRUE(nextFrame(form.Viewport3D1));
    const render::RgbaImage& frame = form.Viewport3D1->lastFrame();
    const std::uint8_t* middle = frame.pixel(frame.width / 2, frame.height / 2);
    EXPECT_NEAR(middle[0], qRed(kFrontColour), 3);
    EXPECT_NEAR(middle[1], qGreen(kFrontColour), 3);
    EXPECT_NEAR(middle[2], qBlue(kFrontColour), 3);

    // The settings saved carry the layout, and veltrano-render given them and the cover writes
    // what "Export Image..." writes.
    studio->SaveSettings->click();
    form.Button1Click();
    const QJsonObject saved = QJsonDocument::fromJson(dir.read("book.json")).object();
    EXPECT_EQ(saved["trim-size"].toString(), "6x9in");
    EXPECT_EQ(saved["bleed"].toString(), "0.125in");
    EXPECT_EQ(saved["page-count"].toInt(), 200);
    EXPECT_EQ(saved["paper"].toString(), "white");
    QProcess cli;
    cli.start(QStringLiteral(VELTRANO_RENDER_EXE),
              {"--settings", dir.path("book.json"), "--cover", dir.path("cover.png"), "--size",
               "630x439", "--scale", "1", "-o", dir.path("cli.png")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(dir.read("cli.png"), dir.read("export.png"));

    // A cover that cannot be had shows the Error box and changes nothing.
    writeCover(dir, "wide.png", 1300);
    struct Refused {
        const char* file;
        const char* trimSize;
        const char* message;
    } refused[] = {
        {"wide.png", "6x9in", "needs 12.700 x 9.250 in"},
        {"cover.png", "6x9", "Trim size needs a unit"},
        {"missing.png", "6x9in", "missing.png"},
    };
    const QString status = form.statusBar()->currentMessage();
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.file);
        form.executeDialog = [&](QFileDialog*) { return dir.path(QLatin1String(r.file)); };
        form.executeCoverDialog = [&](CoverDialog* dialog) {
            dialog->TrimSize->setText(QLatin1String(r.trimSize));
            return true;
        };
        const QString message = errorBoxOf([&] { form.LoadCoverMenuItem->trigger(); });
        EXPECT_TRUE(message.contains(QLatin1String(r.message))) << message.toStdString();
        EXPECT_EQ(form.MainTexture->texture().size(), QSize(600, 900));
        EXPECT_EQ(QColor(centreOf(form.SideTexture->texture())), QColor(kSpineColour));
        EXPECT_EQ(form.BoxProportions, (engine::Proportions{false, 6, 9, 200 * 0.002252}));
        EXPECT_EQ(form.statusBar()->currentMessage(), status);
    }
}

// A full cover's page count gives its book a page line a leaf, and the book the cover makes has
// square corners and its spine on its wall, whatever fit the user chose for the box before: the
// export is veltrano-render's file for the same cover. A picture of the user's then takes the
// cover's place, and the count goes with it.
TEST(Cover, ACoversPageCountGivesItsBookALineALeaf) {
    struct Case {
        const char* name;
        bool book; // else the box, its spine fit Around chosen by the user
    } cases[] = {{"a book", true}, {"Around chosen for the box", false}};
    TempDir dir;
    writeCover(dir, "cover.png", 1270);
    writePicture(dir, "side.png", 30, 200, qRgb(10, 10, 120));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownForm shown;
        TAppForm& form = shown.form;
        BoxPanel* panel = openBox(form);
        ASSERT_NE(panel, nullptr);
        if (c.book) {
            panel->ShapeKind->setCurrentIndex(1);
        } else {
            panel->SpineFit->setCurrentIndex(1);
            panel->SpineFit->setCurrentIndex(0);
        }
        // Tipped to show the page block's top.
        form.TrackBar1->setValue(15);
        form.TrackBar2->setValue(340);
        form.executeDialog = [&](QFileDialog* dialog) {
            return dir.path(dialog == form.SaveDialog1 ? "export.png" : "cover.png");
        };
        form.executeCoverDialog = [](CoverDialog* dialog) {
            dialog->TrimSize->setText("6x9in");
            dialog->SpineByPages->setChecked(true);
            dialog->PageCount->setValue(200);
            dialog->Paper->setCurrentIndex(0); // white
            return true;
        };
        ASSERT_TRUE(errorBoxOf([&] { form.LoadCoverMenuItem->trigger(); }).isEmpty());
        EXPECT_EQ(form.Box.product.leaves, 100);
        EXPECT_EQ(form.SpinBox1->value(), 0);
        EXPECT_EQ(panel->SpineFit->currentText(), "Wall");
        EXPECT_FALSE(panel->SpineFit->isEnabled());
        ASSERT_TRUE(errorBoxOf([&] { form.Button1Click(); }).isEmpty());
        EXPECT_EQ(renderedBy(dir,
                             QStringList{"--cover", dir.path("cover.png"), "--trim-size", "6x9in",
                                         "--page-count", "200", "--paper", "white", "--x", "15",
                                         "--y", "340", "--shape", c.book ? "book" : "box"},
                             "cli.png"),
                  dir.read("export.png"));

        form.executeDialog = [&](QFileDialog*) { return dir.path("side.png"); };
        form.Button2Click();
        EXPECT_EQ(form.Box.product.leaves, 0);
        EXPECT_EQ(panel->SpineFit->isEnabled(), !c.book);
    }
}

TEST(Cover, TheTrimSizeFollowsAPdfsTrimBox) {
    // Back, spine and front of a 6 x 9 in book with a spine of 0.9 in, in points.
    const QSizeF box(12.9 * 72, 9 * 72);
    struct Case {
        std::optional<image::Length> spine;
        const char* trimSize;
    } cases[] = {
        {std::nullopt, "x9in"},
        {image::Length{0.9, image::Unit::Inch}, "6x9in"},
        {image::Length{22.86, image::Unit::Millimetre}, "152.4x228.6mm"},
        {image::Length{13, image::Unit::Inch}, "x9in"}, // no room for a front
        {image::Length{90, image::Unit::Pixel}, "x9in"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimSizeFromPdf(box, c.spine), c.trimSize) << c.trimSize;

    // In the dialog: the height at once, the width once the spine is typed, and the user's own
    // trim size is left alone.
    CoverDialog dialog({}, image::Paper::White);
    dialog.followPdfTrimBox(box);
    EXPECT_EQ(dialog.TrimSize->text(), "x9in");
    dialog.SpineWidth->setText("0.9in");
    EXPECT_EQ(dialog.TrimSize->text(), "6x9in");
    dialog.TrimSize->setText("5x8in");
    dialog.SpineWidth->setText("0.8in");
    EXPECT_EQ(dialog.TrimSize->text(), "5x8in");
}

// Under "Auto" the wall swatch shows the colour the walls are drawn in: "Colour" given the
// swatch's colour draws the same pixels, and any other colour other pixels. It follows each
// side picture as it comes, from its button or a full cover.
TEST(Box, UnderAutoTheWallSwatchShowsTheColourTheWallsAreDrawnIn) {
    TempDir dir;
    writeCover(dir, "cover.png", 1270);
    // Opaque red on its left half, nothing on its right: half covering, and red where it covers.
    QImage half(64, 64, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x)
            half.setPixel(x, y, qRgba(255, 0, 0, 255));
    ASSERT_TRUE(half.save(dir.path("half.png")));
    QImage clear(64, 64, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ASSERT_TRUE(clear.save(dir.path("clear.png")));

    ShownForm shown;
    TAppForm& form = shown.form;
    BoxPanel* panel = openBox(form);
    ASSERT_NE(panel, nullptr);
    // The spine picture on its wall alone, the box tipped: plain walls in sight.
    panel->SpineFit->setCurrentIndex(1);
    form.TrackBar1->setValue(30);
    struct Case {
        const char* name;
        const char* file; // the side picture loaded, or the full cover; none: the built-in
        bool cover;
        const char* shows; // the swatch; none: any but the grey it used to show
        int near;          // how far each of its channels may be from that
    } cases[] = {
        {"the built-in side picture", nullptr, false, nullptr, 0},
        {"a side picture half clear", "half.png", false, "#ff0000", 0},
        {"a side picture all clear", "clear.png", false, "#808080", 0},
        // The spine is cut at half pixels: its edges take a little of the back and the front.
        {"a full cover's spine", "cover.png", true, "#28a028", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file) {
            form.executeDialog = [&](QFileDialog*) { return dir.path(QLatin1String(c.file)); };
            form.executeCoverDialog = [](CoverDialog* dialog) {
                dialog->TrimSize->setText("6x9in");
                dialog->SpineByPages->setChecked(true);
                dialog->PageCount->setValue(200);
                dialog->Paper->setCurrentIndex(0);
                return true;
            };
            QAction* loadCover = form.LoadCoverMenuItem;
            QPushButton* loadSide = form.Button2;
            EXPECT_TRUE(
                errorBoxOf([&] { c.cover ? loadCover->trigger() : loadSide->click(); }).isEmpty());
        }
        ASSERT_EQ(panel->WallKind->currentText(), "Auto");
        const QString swatch = panel->WallColour->text();
        if (c.shows) {
            const QColor want(QLatin1String(c.shows)), got(swatch);
            EXPECT_LE(std::abs(got.red() - want.red()), c.near) << swatch.toStdString();
            EXPECT_LE(std::abs(got.green() - want.green()), c.near) << swatch.toStdString();
            EXPECT_LE(std::abs(got.blue() - want.blue()), c.near) << swatch.toStdString();
        } else {
            EXPECT_NE(swatch, "#808080");
        }
        // The button is greyed under "Auto"; its swatch is not.
        const auto swatchPixels = [&panel](const QColor& colour) {
            const QImage button = panel->WallColour->grab().toImage();
            int n = 0;
            for (int y = 0; y < button.height(); ++y)
                for (int x = 0; x < button.width(); ++x)
                    n += button.pixelColor(x, y).rgb() == colour.rgb();
            return n;
        };
        EXPECT_FALSE(panel->WallColour->isEnabled());
        EXPECT_GE(swatchPixels(QColor(swatch)), 12 * 12);
        const std::vector<std::uint8_t> underAuto = form.Viewport3D1->renderImage(630, 439).rgba;

        QColor chosen(swatch);
        panel->chooseColour = [&chosen](const QColor&, QWidget*, const QString&) { return chosen; };
        panel->WallKind->setCurrentIndex(1);
        panel->WallColour->click();
        EXPECT_EQ(panel->WallColour->text(), swatch);
        EXPECT_EQ(form.Viewport3D1->renderImage(630, 439).rgba, underAuto);
        chosen = chosen.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
        panel->WallColour->click();
        EXPECT_NE(form.Viewport3D1->renderImage(630, 439).rgba, underAuto);
        panel->WallKind->setCurrentIndex(0);
        EXPECT_EQ(panel->WallColour->text(), swatch);
        EXPECT_EQ(form.Viewport3D1->renderImage(630, 439).rgba, underAuto);
    }
}

// A set of products made in the window, two pictures of distinct colours on them: "Export
// Image..." writes the bytes veltrano-render writes for the scene the window saves with the
// settings it saves, and the view shows those pixels. A scene file the window cannot read changes
// nothing; with every product removed the export is the window's one box again, byte for byte,
// and the saved scene opened brings the set back.
TEST(Products, ASetExportsAsVeltranoRenderDrawsItsSavedScene) {
    TempDir dir;
    writePicture(dir, "red.png", 60, 90, qRgb(210, 20, 20));
    writePicture(dir, "red-spine.png", 12, 90, qRgb(120, 10, 10));
    writePicture(dir, "blue.png", 64, 96, qRgb(20, 40, 210));
    dir.write("bad.json", R"({"products": [{"mian": "red.png"}], "arrangement": "row"})");
    ShownForm shown;
    TAppForm& form = shown.form;
    QString picture, exported, opened = "bad.json";
    form.executeDialog = [&](QFileDialog* dialog) {
        if (dialog == form.OpenDialog1) return dir.path(picture);
        if (dialog == form.SceneSaveDialog) return dir.path("set.json");
        if (dialog == form.SceneOpenDialog) return dir.path(opened);
        if (dialog == form.SettingsSaveDialog) return dir.path("view.json");
        return dir.path(exported);
    };
    const auto exportAs = [&](const QString& name) {
        exported = name;
        EXPECT_TRUE(errorBoxOf([&] { form.Button1->click(); }).isEmpty());
        return dir.read(name);
    };
    // The pose turns the set as it turns the box.
    form.TrackBar1->setValue(10);
    form.TrackBar2->setValue(35);
    const QByteArray one = exportAs("one.png");
    ASSERT_FALSE(one.isEmpty());
    EXPECT_FALSE(form.SaveSceneMenuItem->isEnabled());

    ProductsPanel* panel = openProducts(form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(form.ProductsMenuItem->text(), "&Products...");
    const auto load = [&](QPushButton* button, const char* name) {
        picture = QLatin1String(name);
        EXPECT_TRUE(errorBoxOf([&] { button->click(); }).isEmpty()) << name;
    };
    panel->AddProduct->click();
    load(panel->LoadFront, "red.png");
    load(panel->LoadSpine, "red-spine.png");
    typeText(panel->Dimensions, "6x9x0.9in");
    panel->AddProduct->click();
    load(panel->LoadFront, "blue.png");
    panel->ShapeKind->setCurrentIndex(1);
    typeText(panel->Dimensions, "135x190x14mm");
    panel->LayoutKind->setCurrentIndex(1);
    typeInto(panel->Angle, "12");
    typeInto(panel->Gap, "4");
    ASSERT_EQ(panel->ProductList->count(), 2);
    EXPECT_EQ(panel->ProductList->item(0)->text(), "1. red.png");
    EXPECT_TRUE(panel->Message->text().isEmpty()) << panel->Message->text().toStdString();

    const QByteArray set = exportAs("set.png");
    ASSERT_FALSE(set.isEmpty());
    EXPECT_NE(set, one);
    EXPECT_EQ(bytesOf(image::encodePng(form.Viewport3D1->renderImage(630, 439))), set);
    // Both products show, each in its own colour.
    const QImage picturePixels = QImage::fromData(set).convertToFormat(QImage::Format_ARGB32);
    const auto shows = [&](const std::function<bool(QColor)>& colour) {
        for (int y = 0; y < picturePixels.height(); ++y)
            for (int x = 0; x < picturePixels.width(); ++x)
                if (qAlpha(picturePixels.pixel(x, y)) == 255 &&
                    colour(picturePixels.pixelColor(x, y)))
                    return true;
        return false;
    };
    EXPECT_TRUE(shows([](QColor c) { return c.red() > 150 && c.blue() < 80; }));
    EXPECT_TRUE(shows([](QColor c) { return c.blue() > 150 && c.red() < 80; }));

    ASSERT_TRUE(errorBoxOf([&] { form.SaveSceneMenuItem->trigger(); }).isEmpty());
    ASSERT_TRUE(errorBoxOf([&] { form.SaveSettingsClick(); }).isEmpty());
    const QJsonObject saved = QJsonDocument::fromJson(dir.read("set.json")).object();
    EXPECT_EQ(saved["arrangement"].toString(), "fan");
    QProcess cli;
    cli.start(QStringLiteral(VELTRANO_RENDER_EXE),
              {"--settings", dir.path("view.json"), "--scene", dir.path("set.json"), "-o",
               dir.path("cli.png")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(dir.read("cli.png"), set);

    const std::string before = engine::sceneFileText(form.SceneSet, {});
    const QString refused = errorBoxOf([&] { form.OpenSceneMenuItem->trigger(); });
    EXPECT_TRUE(refused.contains(R"(product 1: unknown key "mian")")) << refused.toStdString();
    EXPECT_EQ(engine::sceneFileText(form.SceneSet, {}), before);
    EXPECT_EQ(panel->ProductList->count(), 2);
    EXPECT_EQ(bytesOf(image::encodePng(form.Viewport3D1->renderImage(630, 439))), set);

    while (panel->ProductList->count() > 0)
        panel->RemoveProduct->click();
    EXPECT_FALSE(form.SaveSceneMenuItem->isEnabled());
    EXPECT_EQ(exportAs("one-again.png"), one);

    opened = "set.json";
    ASSERT_TRUE(errorBoxOf([&] { form.OpenSceneMenuItem->trigger(); }).isEmpty());
    EXPECT_EQ(panel->ProductList->count(), 2);
    EXPECT_EQ(exportAs("set-again.png"), set);
}

// A shape chosen for a scene's product reaches the scene as the engine draws it: the view shows
// the pixels "Export Image..." writes, a device's screen the front picture in its own proportions,
// and a jewel case that cuts the picture says so in the status bar.
TEST(Products, AShapeChosenReachesTheSceneAsTheEngineDrawsIt) {
    TempDir dir;
    writePicture(dir, "wide.png", 300, 100, qRgb(20, 160, 60));
    ShownForm shown;
    TAppForm& form = shown.form;
    ProductsPanel* panel = openProducts(form);
    ASSERT_NE(panel, nullptr);
    QString exported;
    form.executeDialog = [&](QFileDialog* dialog) {
        return dialog == form.OpenDialog1 ? dir.path("wide.png") : dir.path(exported);
    };
    panel->AddProduct->click();
    EXPECT_TRUE(errorBoxOf([&] { panel->LoadFront->click(); }).isEmpty());
    struct Case {
        const char* words;
        scene::Shape shape;
        float frontRatio;
        bool cut;
    } cases[] = {
        {"Tablet", scene::Shape::Tablet, 3, false},
        {"Jewel case", scene::Shape::JewelCase, 3, true},
        {"Hardcover", scene::Shape::Hardcover, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        choose(panel->ShapeKind, c.words);
        EXPECT_TRUE(panel->Message->text().isEmpty()) << panel->Message->text().toStdString();
        EXPECT_EQ(form.SceneSet.products.at(0).product.shape, c.shape);
        ASSERT_FALSE(form.scene.members.empty());
        EXPECT_EQ(form.scene.members[0].product.shape, c.shape);
        EXPECT_EQ(form.scene.members[0].product.frontRatio, c.frontRatio);
        EXPECT_EQ(statusOf(form).contains("booklet is square"), c.cut)
            << statusOf(form).toStdString();
        exported = QLatin1String(c.words) + QStringLiteral(".png");
        ASSERT_TRUE(errorBoxOf([&] { form.Button1->click(); }).isEmpty());
        EXPECT_EQ(bytesOf(image::encodePng(form.Viewport3D1->renderImage(630, 439))),
                  dir.read(exported));
    }
}

// A size the products cannot have is refused, the message saying why under the field, which goes
// back to the size the product has; the next size taken answers the message.
TEST(Products, ARefusedDimensionSaysWhyAndChangesNothing) {
    ShownForm shown;
    TAppForm& form = shown.form;
    ProductsPanel* panel = openProducts(form);
    ASSERT_NE(panel, nullptr);
    panel->AddProduct->click();
    typeText(panel->Dimensions, "6x9x0.9in");
    ASSERT_TRUE(form.SceneSet.products.at(0).dimensions.has_value());
    const scene::Size3 size = *form.SceneSet.products[0].dimensions;
    const struct {
        const char* typed;
        const char* saying;
    } refused[] = {
        {"6x9in", "needs WxHxD and a unit"},
        {"6x9x0in", "every side must be more than 0"},
        {"1x1x2000mm", "further from a cube"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.typed);
        typeText(panel->Dimensions, QLatin1String(r.typed));
        EXPECT_TRUE(panel->Message->text().contains(QLatin1String(r.saying)))
            << panel->Message->text().toStdString();
        EXPECT_EQ(panel->Dimensions->text(), "6x9x0.9in");
        EXPECT_EQ(form.SceneSet.products.at(0).dimensions, size);
    }
    typeText(panel->Dimensions, "135x190x14mm");
    EXPECT_TRUE(panel->Message->text().isEmpty()) << panel->Message->text().toStdString();
    EXPECT_EQ(form.SceneSet.products.at(0).dimensions, (scene::Size3{135, 190, 14}));
}

TEST(Pictures, OpenDialogsListEveryFormatTheProgramReads) {
    TAppForm form;
    const QStringList filters = form.OpenDialog1->nameFilters();
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters.first().startsWith("All pictures (")) << filters.first().toStdString();
    for (const char* pattern :
         {"*.png", "*.jpg", "*.tif", "*.webp", "*.pdf", "*.svg", "*.heic", "*.avif"})
        EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern;
    EXPECT_TRUE(filters.contains("PDF (*.pdf)"));
    EXPECT_TRUE(filters.contains("HEIC (*.heic *.heif)"));
    EXPECT_EQ(filters.last(), "All files (*)");
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
