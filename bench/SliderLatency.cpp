// From a slider value change to the drawn frame in the window, at the start size; prints the
// median over many changes and how many frames each change caused.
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

    int frames = 0;
    QObject::connect(form.Viewport3D1, &Viewport3D::frameDrawn, [&] { ++frames; });
    std::vector<double> ms;
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    for (int i = 0; i < changes; ++i) {
        frames = 0;
        QElapsedTimer t;
        t.start();
        form.TrackBar2->setValue(20 + (i % 340));
        while (frames == 0 && t.elapsed() < 2000)
            QCoreApplication::processEvents();
        ms.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        if (frames != 1) std::printf("change %d drew %d frames\n", i, frames);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("slider change to drawn frame: median %.2f ms, p90 %.2f ms over %d changes\n",
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], changes);
    return 0;
}
