// In the window: a 2501 x 2501 PNG load, from its start to the box drawn with the new picture,
// against a bare decode of the same file in the same run; and an export of the view, from the
// click to the file closed. Run it again with QT_SCALE_FACTOR=2 for the export at scale 2.
#include "AppForm.h"
#include "BuiltinImages.h"
#include "Decode.h"
#include "FileWrite.h"
#include "Png.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    // A user's picture: the built-in one written as an ordinary PNG (default filters, level 6).
    QTemporaryDir dir;
    const QString picture = dir.filePath("picture.png");
    {
        const QImage img = builtinMainPictureImage();
        render::RgbaImage rgba{
            img.width(), img.height(),
            std::vector<std::uint8_t>(img.constBits(), img.constBits() + img.sizeInBytes())};
        image::writeFileAtomically(picture.toStdString(), image::encodePng(rgba));
    }

    TAppForm form;
    QString next;
    form.executeDialog = [&next](QFileDialog*) { return next; };
    form.FormCreate();
    QSignalSpy frames(form.Viewport3D1, &Viewport3D::frameDrawn);
    form.show();
    if (!frames.wait(20000)) return 1;
    QTest::qWait(300);

    std::vector<double> decode, loaded, load, exportMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const QImage bare = image::decodePictureFile(picture, 16384);
        decode.push_back(ms(t));

        next = picture;
        frames.clear();
        t.start();
        form.Button3Click();
        loaded.push_back(ms(t));
        if (!frames.wait(20000)) return 1;
        load.push_back(ms(t));

        next = dir.filePath("export.png");
        t.start();
        form.Button1Click();
        exportMs.push_back(ms(t));
        QTest::qWait(50);
    }
    const QImage shot(dir.filePath("export.png"));
    std::printf("2501 x 2501 PNG: bare decode %.1f ms, load to the box drawn %.1f ms (%.2f x)\n",
                median(decode), median(load), median(load) / median(decode));
    std::printf("  of which decoded and handed to the preview and texture after %.1f ms\n",
                median(loaded));
    std::printf("export at %d x %d (display scale %.2g), click to file closed: %.1f ms\n",
                shot.width(), shot.height(), form.Viewport3D1->devicePixelRatioF(),
                median(exportMs));
    return 0;
}
