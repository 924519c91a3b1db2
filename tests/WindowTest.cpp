#include "AppForm.h"
#include "Identity.h"
#include "InstanceMarker.h"
#include "Pixels.h"
#include "Png.h"
#include "TempDir.h"
#include "Viewport3D.h"
#include "XWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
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

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
