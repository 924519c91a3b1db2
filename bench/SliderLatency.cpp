// From a slider value change to the frame on screen (the window's buffers swapped), at the start
// size; prints the median over many changes, where the time goes, and how many frames each change
// caused.
#include "AppForm.h"
#include "TrackBar.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    Viewport3D::configureSurfaceFormat();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TAppForm form;
    form.FormCreate();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::qWait(500);

    QElapsedTimer t;
    int frames = 0, swaps = 0;
    double drawnAt = 0, composeAt = 0;
    Viewport3D* view = form.Viewport3D1;
    QObject::connect(view, &Viewport3D::frameDrawn, [&] {
        ++frames;
        drawnAt = t.nsecsElapsed() / 1e6;
    });
    QObject::connect(view, &QOpenGLWidget::aboutToCompose,
                     [&] { composeAt = t.nsecsElapsed() / 1e6; });
    QObject::connect(view, &QOpenGLWidget::frameSwapped, [&] { ++swaps; });

    std::vector<double> total, drawn, composed;
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    for (int i = 1; i <= changes; ++i) {
        frames = swaps = 0;
        t.start();
        form.TrackBar2->setValue(20 + (i % 340));
        while (swaps == 0 && t.elapsed() < 2000)
            QCoreApplication::processEvents();
        total.push_back(t.nsecsElapsed() / 1e6);
        drawn.push_back(drawnAt);
        composed.push_back(composeAt);
        QCoreApplication::processEvents();
        if (frames != 1) std::printf("change %d drew %d frames\n", i, frames);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("  where it goes (medians): scene submitted by %.2f ms, "
                "window composition starts at %.2f ms, buffers swapped at %.2f ms\n",
                median(drawn), median(composed), median(total));
    std::sort(total.begin(), total.end());
    std::printf("slider change to frame on screen: median %.2f ms, p90 %.2f ms over %d changes\n",
                total[total.size() / 2], total[total.size() * 9 / 10], changes);
    return 0;
}
