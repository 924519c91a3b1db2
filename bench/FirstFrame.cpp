// Starts the window as the program does and quits when the first frame is drawn, printing the
// milliseconds from entering main to that frame.
#include "AppForm.h"
#include "InstanceMarker.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    CreateInstanceMarker(QStringLiteral("QUINTOR_Veltrano"));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const qint64 appReady = clock.elapsed();
    TAppForm form;
    const qint64 built = clock.elapsed();
    form.FormCreate();
    const qint64 created = clock.elapsed();
    QObject::connect(form.Viewport3D1, &Viewport3D::frameDrawn, &app, [&] {
        std::printf("first frame after %lld ms (application %lld, window built %lld, FormCreate "
                    "done %lld)\n",
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(appReady),
                    static_cast<long long>(built), static_cast<long long>(created));
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    form.show();
    return argc > 0 ? app.exec() : 1;
}
