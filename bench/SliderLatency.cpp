// From a slider value change to the frame on screen (painted and flushed to the window), at the
// start size; prints the median over many changes, where the time goes, and how many frames each
// change caused. bench_slider_latency [CHANGES [LOOK]]: LOOK photo, catalogue or dark measures
// that look's view instead of the plain one.
#include "AppForm.h"
#include "Studio.h"
#include "StudioPanel.h"
#include "TrackBar.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TAppForm form;
    form.FormCreate();
    if (argc > 2) {
        // As the user chooses it: the Studio window's look, which the view follows.
        form.StudioMenuItemClick();
        scene::Studio studio = form.scene.studio;
        if (const auto look = scene::parseLook(argv[2])) scene::applyLook(studio, *look);
        form.StudioWindow->setStudio(studio);
        std::printf("look: %s\n", scene::lookText(form.scene.studio.look));
    }
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::qWait(500);

    QElapsedTimer t;
    int frames = 0;
    double paintedAt = 0;
    QObject::connect(form.Viewport3D1, &Viewport3D::frameDrawn, [&] {
        ++frames;
        paintedAt = static_cast<double>(t.nsecsElapsed()) / 1e6;
    });

    std::vector<double> total, painted;
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    for (int i = 1; i <= changes; ++i) {
        frames = 0;
        t.start();
        form.TrackBar2->setValue(20 + (i % 340));
        // The window's buffer is flushed to the screen in the same pass that paints the frame.
        while (frames == 0 && t.elapsed() < 2000)
            QCoreApplication::processEvents();
        total.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        painted.push_back(paintedAt);
        QCoreApplication::processEvents();
        if (frames != 1) std::printf("change %d drew %d frames\n", i, frames);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("  where it goes (medians): frame rendered and painted by %.2f ms, window flushed "
                "to the screen at %.2f ms\n",
                median(painted), median(total));
    std::sort(total.begin(), total.end());
    std::printf("slider change to frame on screen: median %.2f ms, p90 %.2f ms over %d changes\n",
                total[total.size() / 2], total[total.size() * 9 / 10], changes);
    return 0;
}
