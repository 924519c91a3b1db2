// The installed identity: the icon at every theme size and the Windows icon file with the images
// of the executable's icon group.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

TEST(Icon, ThemeSizesAreTransparentAroundAnOpaqueBox) {
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file =
            QStringLiteral(VELTRANO_ICON_DIR "/hicolor/%1x%1/apps/" VELTRANO_APP_ID ".png")
                .arg(size);
        const QImage icon(file);
        ASSERT_EQ(icon.size(), QSize(size, size)) << file.toStdString();
        EXPECT_TRUE(icon.hasAlphaChannel());
        EXPECT_EQ(qAlpha(icon.pixel(0, size - 1)), 0) << size;
        EXPECT_EQ(qAlpha(icon.pixel(size * 3 / 10, size * 6 / 10)), 255) << size;
    }
}

TEST(Icon, WindowsIconFileHoldsTheTwelveImagesOfTheIconGroup) {
    QFile f(QStringLiteral(VELTRANO_ICO));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray ico = f.readAll();
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(ico.constData() + at); };
    ASSERT_GE(ico.size(), 6);
    EXPECT_EQ(u16(2), 1) << "an icon, not a cursor";
    ASSERT_EQ(u16(4), 12);
    const int expected[12][2] = {{16, 32}, {20, 32}, {24, 32}, {32, 32}, {40, 32}, {48, 32},
                                 {64, 32}, {16, 8},  {32, 8},  {48, 8},  {16, 4},  {32, 4}};
    for (int i = 0; i < 12; ++i) {
        const int entry = 6 + 16 * i;
        EXPECT_EQ(quint8(ico[entry]), expected[i][0]) << i;
        EXPECT_EQ(u16(entry + 6), expected[i][1]) << i;
        const quint32 size = u32(entry + 8), offset = u32(entry + 12);
        ASSERT_LE(qint64(offset) + size, ico.size()) << i;
        // Each image is a bitmap of its size and depth, twice as high for the mask.
        EXPECT_EQ(u32(int(offset) + 4), quint32(expected[i][0])) << i;
        EXPECT_EQ(u32(int(offset) + 8), quint32(2 * expected[i][0])) << i;
        EXPECT_EQ(u16(int(offset) + 14), expected[i][1]) << i;
    }
    // And a decoder that knows the format reads every one of them.
    QImageReader reader(QStringLiteral(VELTRANO_ICO));
    EXPECT_EQ(reader.imageCount(), 12);
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        EXPECT_FALSE(reader.read().isNull()) << i;
    }
}
