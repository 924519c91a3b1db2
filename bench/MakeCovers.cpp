// Writes N different JPEG covers of W x H for the batch benchmark: bands and a gradient that
// change from cover to cover, so that no two decode alike.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_make_covers FOLDER N WIDTH HEIGHT\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int n = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
        QImage img(w, h, QImage::Format_RGB32);
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor::fromHsv(i * 37 % 360, 200, 220));
        g.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 160, 90));
        QPainter p(&img);
        p.fillRect(img.rect(), g);
        for (int b = 0; b < 12; ++b)
            p.fillRect(0, (b * h) / 12 + i % 17, w, h / 40, QColor::fromHsv(b * 30, 90, 250));
        p.end();
        if (!img.save(QString("%1/cover%2.jpg").arg(folder).arg(i, 4, 10, QChar('0')), "JPEG", 88))
            return 1;
    }
    return 0;
}
