// Pictures in and out of the window: the load buttons, start-up pictures, dropping files, export
// and how failures are shown. The file dialogs are bypassed through the form's executeDialog; the
// handlers' own code runs.
#include "AppForm.h"
#include "DataFolder.h"
#include "ErrorDisplay.h"
#include "ExportSize.h"
#include "ImageError.h"
#include "ImageView.h"
#include "ScratchMount.h"
#include "SpinBox.h"
#include "TempDir.h"
#include "TrackBar.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <clocale>
#include <string_view>
#include <unistd.h>

namespace {

QByteArray encode(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(img);
    return bytes;
}

QImage filled(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Opaque red below, fully transparent (but green in its colour channels) above.
QImage halfTransparent() {
    QImage img = filled(64, 64, QColor(255, 0, 0));
    // Rows 0 to 31 get alpha 0 but keep green in their colour channels. Code that merely dropped
    // the alpha would show green there, so black or the wall colour proves that the alpha was
    // applied.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixel(x, y, qRgba(0, 255, 0, 0));
    return img;
}

// Converting first gives channels that are not multiplied by alpha, whatever format the picture
// has, so the result can be compared directly with qRgba values.
QRgb pixel(const QImage& img, int x, int y) {
    return img.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

// What a message box said. If no box appeared, shown stays false, the texts stay empty and the
// icon stays NoIcon.
struct Message {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool shown = false;
};

// Runs an action and closes the first modal box it shows, answering what the box said.
Message closingMessageBox(const std::function<void()>& action) {
    Message m;
    // A modal box runs its own event loop inside action(), so code after that call could not close
    // it. The timer fires within that loop and does it from there. Declared after m, the timer is
    // destroyed first and cannot write to a dead m.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no modal widget, or one of another kind, the poll just tries again 20 ms later.
        if (!box) return;
        m = {box->windowTitle(), box->text(), box->icon(), true};
        // Ends the box's event loop, which lets action() return. The timer goes on, so a later box
        // is closed as well and its message replaces this one.
        box->accept();
    });
    poll.start(20);
    action();
    // Keeps events running for a few more ticks, so that a box opened only after action() has
    // returned is still caught.
    QTest::qWait(50);
    return m;
}

// A form that has been created and shown, with its file dialogs answered from nextFile. The hook
// captures this, so the object has to stay where it was built.
struct ShownForm {
    TAppForm form;
    QString nextFile; // what the next file dialog answers; empty text cancels
    int dialogs = 0;
    explicit ShownForm(const QString& programFolder = {}, bool drawsFrames = true) {
        // Set before FormCreate, which is where the pictures beside the program are loaded. An
        // empty folder leaves the form's own setting alone.
        if (!programFolder.isEmpty()) form.ProgramFolder = programFolder + QLatin1Char('/');
        form.executeDialog = [this](QFileDialog*) {
            ++dialogs;
            return nextFile;
        };
        form.FormCreate();
        // The spy must exist before show(), or a first frame drawn early would be missed and the
        // wait would run to its limit.
        QSignalSpy drawn(form.Viewport3D1, &Viewport3D::frameDrawn);
        form.show();
        if (drawsFrames) {
            EXPECT_TRUE(drawn.wait(20000));
        } else {
            // Without a working renderer no frame is announced, so this only gives the window time
            // to process its events.
            QTest::qWait(50);
        }
    }
    // The answer is stored first because click() runs the handler at once, and the handler asks
    // executeDialog for the file.
    Message click(QPushButton* button, const QString& file) {
        nextFile = file;
        return closingMessageBox([button] { button->click(); });
    }
    // Exports through the button and reads the file back, so tests judge what was really written.
    // The image is null if the file cannot be read.
    QImage exported(const QString& file) {
        EXPECT_FALSE(click(form.Button1, file).shown);
        return QImage(file);
    }
};

} // namespace

TEST(ErrorBox, ShowsTheInnermostMessageEndingInAFullStop) {
    struct Case {
        const char* message;
        // A full stop is added only if the last character sorts after it. The stop is code 46, so
        // "(" (40), ")" (41) and "," (44) get none, while letters do. An empty message stays
        // empty.
        const char* shown;
    } cases[] = {{"Stream write error", "Stream write error."},
                 {"Loading bitmap failed (/a/b.png).", "Loading bitmap failed (/a/b.png)."},
                 {"odd (", "odd ("}, // "(" comes before "." in the code table
                 {"list,", "list,"},
                 {"Zugriff verweigert: \xc3\xa4", "Zugriff verweigert: \xc3\xa4."},
                 {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(errorBoxText(std::runtime_error(c.message)), QString::fromUtf8(c.shown));
    // throw_with_nested attaches the WriteError being handled to the outer exception. The expected
    // text holds only the inner message, so "Export failed" must not appear, and the full stop
    // goes after the last line, not the first.
    try {
        try {
            throw image::WriteError("box.png", "No space left on device");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("Export failed"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(errorBoxText(e), "Stream write error.\n\nbox.png\nNo space left on device.");
    }
}

TEST(Load, TransparentMainPictureShowsBlackInThePreviewAndKeepsItsAlphaOverTheWallColour) {
    TempDir dir;
    dir.write("half.png", encode(halfTransparent(), "PNG"));
    ShownForm f;
    TAppForm& w = f.form;
    const QImage before = f.exported(dir.path("before.png"));
    // Holding a copy of the image keeps its data alive, so its cacheKey cannot pass to other data
    // before the comparison below.
    const QImage sideBefore = w.SideTexture->texture();

    EXPECT_FALSE(f.click(w.Button3, dir.path("half.png")).shown);
    const QImage preview = w.Image1->picture();
    ASSERT_EQ(preview.size(), QSize(64, 64));
    EXPECT_EQ(pixel(preview, 10, 10), qRgba(0, 0, 0, 255)) << "transparent shows black";
    EXPECT_EQ(pixel(preview, 10, 50), qRgba(255, 0, 0, 255));
    const QImage texture = w.MainTexture->texture();
    // The texture keeps alpha 0 where the preview is black: only the preview is flattened, and the
    // renderer still gets the transparency.
    EXPECT_EQ(qAlpha(pixel(texture, 10, 10)), 0);
    EXPECT_EQ(pixel(texture, 10, 50), qRgba(255, 0, 0, 255));
    // Equal cache keys mean the very same image data, a stricter test than equal pixels: even
    // reloading an identical picture would give a new key.
    EXPECT_EQ(w.SideTexture->texture().cacheKey(), sideBefore.cacheKey());

    // On the box, the upper half of the front face shows the colour the pictures lie on, the
    // walls', never the inside of the box; the lower is red.
    const QImage after = f.exported(dir.path("after.png"));
    ASSERT_EQ(after.size(), before.size());
    // Both points lie on the vertical middle line, one on each side of the picture's alpha edge.
    // For a 630 x 439 export they are (315, 153) and (315, 285).
    const QPoint upper(after.width() / 2, after.height() * 35 / 100);
    const QPoint lower(after.width() / 2, after.height() * 65 / 100);
    EXPECT_EQ(qAlpha(pixel(before, upper.x(), upper.y())), 255);
    EXPECT_EQ(qAlpha(pixel(after, upper.x(), upper.y())), 255);
    EXPECT_NE(pixel(after, upper.x(), upper.y()), pixel(after, lower.x(), lower.y()));
    EXPECT_EQ(pixel(after, lower.x(), lower.y()), qRgba(255, 0, 0, 255));
}

TEST(Load, ContentDecidesTheFormatAndFailuresChangeNothing) {
    TempDir dir;
    // JPEG data under a .png name: it loads only if the decoder looks at the content and not at
    // the extension.
    dir.write("photo.png", encode(filled(300, 200, QColor(0, 0, 255)), "JPEG"));
    dir.write("empty.png", {});
    ShownForm f;
    TAppForm& w = f.form;

    struct Case {
        const char* file;
        const char* message; // %1 is the file's full path; empty: the load succeeds
    } cases[] = {
        {"empty.png", "Loading bitmap failed (%1)."},
        {"missing.png", "Cannot open file \"%1\". No such file or directory."},
        {"", ""}, // the dialog cancelled
        {"photo.png", ""},
    };
    // The failing and cancelled cases come first and the one success last, so the checks after the
    // loop see the picture from photo.png. The keys are taken afresh in each pass.
    for (const Case& c : cases) {
        const qint64 textureBefore = w.MainTexture->texture().cacheKey();
        const qint64 previewBefore = w.Image1->picture().cacheKey();
        const QString path = *c.file ? dir.path(c.file) : QString();
        const Message m = f.click(w.Button3, path);
        if (*c.message) {
            EXPECT_TRUE(m.shown) << c.file;
            EXPECT_EQ(m.title, "Error");
            EXPECT_EQ(m.icon, QMessageBox::Critical);
            EXPECT_EQ(m.text, QString::fromUtf8(c.message).arg(path));
        } else {
            EXPECT_FALSE(m.shown) << c.file << ": " << m.text.toStdString();
        }
        // True for photo.png alone. An empty file name is a cancelled dialog and a message means
        // failure, and in both cases texture and preview must keep their keys.
        const bool changes = *c.file && !*c.message;
        EXPECT_EQ(w.MainTexture->texture().cacheKey() != textureBefore, changes) << c.file;
        EXPECT_EQ(w.Image1->picture().cacheKey() != previewBefore, changes) << c.file;
    }
    EXPECT_EQ(w.MainTexture->texture().size(), QSize(300, 200));
    EXPECT_GE(qBlue(pixel(w.Image1->picture(), 150, 100)), 250); // JPEG is lossy
}

// GL entry points for the view's renderer, with a texture 333 pixels wide failing to get its
// memory, as a picture too large for the driver would.
namespace refusing {
using GetError = unsigned (*)();
using TexStorage2D = void (*)(unsigned, int, unsigned, int, int);
// The driver's own functions, filled in by loader() when the renderer asks for them by name. The
// replacements below call them, so they work only after that lookup.
GetError realGetError;
TexStorage2D realTexStorage2D;
unsigned pending = 0;
// Reports the planted error once and then clears it, as glGetError does with its own. With nothing
// pending the driver's answer goes through.
unsigned getError() {
    const unsigned e = pending;
    pending = 0;
    return e ? e : realGetError();
}
// The real call is still made, so the texture is valid for the driver. Only the error reported
// afterwards is invented, and only for width 333, which leaves the built-in pictures unaffected.
void texStorage2D(unsigned target, int levels, unsigned format, int w, int h) {
    realTexStorage2D(target, levels, format, w, h);
    if (w == 333) pending = 0x0505; // GL_OUT_OF_MEMORY
}
// The loader that was in place before. It has to be set before loader() is installed, because
// loader() passes each name on to it.
std::function<void*(const char*)> next;
// Looks up the real function first, remembers it for the two replaced names and hands out the
// replacement. Other names get the real address.
void* loader(const char* name) {
    void* real = next(name);
    if (std::string_view(name) == "glGetError") {
        realGetError = reinterpret_cast<GetError>(real);
        return reinterpret_cast<void*>(getError);
    }
    if (std::string_view(name) == "glTexStorage2D") {
        realTexStorage2D = reinterpret_cast<TexStorage2D>(real);
        return reinterpret_cast<void*>(texStorage2D);
    }
    return real;
}
} // namespace refusing

TEST(Load, APictureTheRendererRefusesIsReportedAndChangesNothing) {
    TempDir dir;
    dir.write("wide.png", encode(filled(333, 20, QColor(0, 255, 0)), "PNG"));
    refusing::next = Viewport3D::glLoader;
    Viewport3D::glLoader = refusing::loader;
    ShownForm f;
    // The replacement is needed only while the form is built and draws its first frame. The view
    // keeps the functions it was given, while later tests get the normal loader again.
    Viewport3D::glLoader = refusing::next;
    TAppForm& w = f.form;
    const qint64 textureBefore = w.MainTexture->texture().cacheKey();
    const qint64 previewBefore = w.Image1->picture().cacheKey();
    // A copy of the pixels, since lastFrame() will describe the newer frame once the view has
    // drawn again.
    const std::vector<std::uint8_t> frameBefore = w.Viewport3D1->lastFrame().rgba;

    const Message m = f.click(w.Button3, dir.path("wide.png"));
    EXPECT_EQ(m.title, "Error");
    EXPECT_EQ(m.text, "There is not enough memory for a picture of 333 x 20 pixels.");
    EXPECT_EQ(w.MainTexture->texture().cacheKey(), textureBefore);
    EXPECT_EQ(w.Image1->picture().cacheKey(), previewBefore);
    // The view still draws the picture it had.
    QSignalSpy drawn(w.Viewport3D1, &Viewport3D::frameDrawn);
    // Forces a new frame, so the comparison shows that the renderer still holds the old texture
    // and not merely that the old frame was kept.
    w.Viewport3D1->update();
    ASSERT_TRUE(drawn.wait(20000));
    EXPECT_EQ(w.Viewport3D1->lastFrame().rgba, frameBefore);
}

TEST(Export, WithoutARendererTellsWhy) {
    TempDir dir;
    refusing::next = Viewport3D::glLoader;
    // A lookup that fails for a single function, which stops the renderer from starting. The
    // lambda captures nothing; it reaches the previous loader through refusing::next, which is
    // therefore set first.
    Viewport3D::glLoader = [](const char* name) -> void* {
        return std::string_view(name) == "glDrawArrays" ? nullptr : refusing::next(name);
    };
    ShownForm f({}, false);
    Viewport3D::glLoader = refusing::next;
    const Message m = f.click(f.form.Button1, dir.path("box.png"));
    EXPECT_EQ(m.title, "Error");
    EXPECT_EQ(m.text, "OpenGL function glDrawArrays is not available.");
    // The failed export must not leave even an empty file behind.
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(Load, SidePictureChangesOnlyTheSide) {
    TempDir dir;
    dir.write("side.png", encode(filled(40, 40, QColor(0, 255, 0)), "PNG"));
    ShownForm f;
    TAppForm& w = f.form;
    const qint64 mainTexture = w.MainTexture->texture().cacheKey();
    const qint64 mainPreview = w.Image1->picture().cacheKey();
    EXPECT_FALSE(f.click(w.Button2, dir.path("side.png")).shown);
    EXPECT_EQ(pixel(w.SideTexture->texture(), 5, 5), qRgba(0, 255, 0, 255));
    EXPECT_EQ(pixel(w.Image2->picture(), 5, 5), qRgba(0, 255, 0, 255));
    EXPECT_EQ(w.MainTexture->texture().cacheKey(), mainTexture);
    EXPECT_EQ(w.Image1->picture().cacheKey(), mainPreview);
}

TEST(Load, DroppingAFileOnAPicturePageLoadsItAsItsButtonWould) {
    TempDir dir;
    dir.write("drop.bmp", encode(filled(20, 10, QColor(255, 255, 0)), "BMP"));
    dir.write("broken.png", "\x89PNG\r\n\x1a\n broken");
    ShownForm f;
    TAppForm& w = f.form;
    // Sends the page the two events of a drop directly, without a real drag. mime has to outlive
    // both, because the events only point to it.
    const auto drop = [&](const char* page, const QString& file) {
        QWidget* target = w.findChild<QWidget*>(QLatin1String(page));
        w.TabControl1->setCurrentWidget(target);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        // In a real drag Qt delivers the drop only if the enter was accepted. Sending events by
        // hand skips that rule, so it is checked here.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        return closingMessageBox([&] {
            QApplication::sendEvent(target, &dropped);
            // Waits inside the watched action, so a box is caught even if loading starts only
            // after the event has been handled.
            QTest::qWait(100);
        });
    };
    const qint64 side = w.SideTexture->texture().cacheKey();
    // TabItem2 stands for the main picture, like Button3, and TabItem3 for the side, like Button2.
    EXPECT_FALSE(drop("TabItem2", dir.path("drop.bmp")).shown);
    EXPECT_EQ(w.MainTexture->texture().size(), QSize(20, 10));
    EXPECT_EQ(pixel(w.Image1->picture(), 3, 3), qRgba(255, 255, 0, 255));
    EXPECT_EQ(w.SideTexture->texture().cacheKey(), side);

    const Message m = drop("TabItem3", dir.path("broken.png"));
    EXPECT_EQ(m.text, "Loading bitmap failed (" + dir.path("broken.png") + ").");
    EXPECT_EQ(w.SideTexture->texture().cacheKey(), side);
}

TEST(Startup, PicturesBesideTheProgramReplaceTheBuiltInOnes) {
    TempDir dir;
    dir.write("side.bmp", encode(filled(30, 20, QColor(0, 0, 255)), "JPEG"));
    QDir(dir.path({})).mkdir("main.bmp"); // a folder of that name counts as missing
    {
        ShownForm f(dir.path({}));
        EXPECT_EQ(f.form.SideTexture->texture().size(), QSize(30, 20));
        EXPECT_EQ(f.form.Image2->picture().size(), QSize(30, 20));
        // The size of the built-in main picture, which shows that the folder called main.bmp was
        // passed over without an error.
        EXPECT_EQ(f.form.MainTexture->texture().size(), QSize(2501, 2501));
        EXPECT_EQ(DataFolder, dir.path({}) + '/') << "the data folder is chosen first";
        EXPECT_EQ(dir.entries(), (QStringList{"main.bmp", "side.bmp"})) << "nothing written";
    }

    // A link that leads nowhere is missing too; an undecodable file stops the start-up there.
    QDir(dir.path({})).rmdir("main.bmp");
    ASSERT_EQ(::symlink(dir.str("nowhere").c_str(), dir.str("main.bmp").c_str()), 0);
    {
        TAppForm w;
        w.ProgramFolder = dir.path({}) + '/';
        EXPECT_NO_THROW(w.FormCreate());
    }
    // The link must go first: opening a dangling link for writing would create its target instead
    // of a plain main.bmp.
    QFile::remove(dir.path("main.bmp"));
    dir.write("main.bmp", "BM not really");
    TAppForm w;
    w.ProgramFolder = dir.path({}) + '/';
    const qint64 main = w.MainTexture->texture().cacheKey();
    // Called directly, FormCreate lets the exception reach its caller, and no message box is
    // involved.
    EXPECT_THROW(w.FormCreate(), image::BitmapLoadingFailed);
    EXPECT_EQ(w.MainTexture->texture().cacheKey(), main);
    EXPECT_EQ(w.SpinBox1->value(), 1) << "the steps after the failing one do not run";
}

TEST(Export, WritesPngWhateverTheNameEqualToTheCommandLineRenderer) {
    TempDir dir;
    ShownForm f;
    TAppForm& w = f.form;
    // These settings mirror the arguments given to the command line program below: 30 for --x, 15
    // for --z, 5 for --radius, left for --corner and 50 for --distance. Change both together.
    w.TrackBar1->setValue(30);
    w.TrackBar3->setValue(15);
    w.SpinBox1->setValueF(5);
    w.RadioButton1->setChecked(true);
    w.SpinBox2->setValueF(50);
    // The command line gets a fixed --size of 630x439, so another view size would make the
    // comparison meaningless.
    ASSERT_EQ(w.Viewport3D1->size(), QSize(630, 439));

    const QString file = dir.path("shot.bmp");
    EXPECT_FALSE(f.click(w.Button1, file).shown);
    const QByteArray bytes = dir.read("shot.bmp");
    EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    // The name is used exactly as chosen: no .png is appended and no second file appears.
    EXPECT_EQ(dir.entries(), QStringList{"shot.bmp"});

    QProcess cli;
    cli.start(VELTRANO_RENDER_EXE,
              {"--x", "30", "--z", "15", "--radius", "5", "--corner", "left", "--distance", "50",
               "--size", "630x439", "-o", dir.path("cli.png")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    // Compares the encoded files byte for byte, so the PNG encoding must agree as well as the
    // pixels. EXPECT_TRUE keeps binary data out of a failure report.
    EXPECT_TRUE(bytes == dir.read("cli.png")) << "the window and veltrano-render must agree";

    // Outside the box nothing but transparent black; the scene and controls stay as they were.
    const QImage shot = QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
    // The four corner pixels; the last column is 630 - 1 = 629 and the last row 439 - 1 = 438. The
    // value 0 means that alpha is zero too.
    for (QPoint p : {QPoint(0, 0), QPoint(629, 0), QPoint(0, 438), QPoint(629, 438)})
        EXPECT_EQ(shot.pixel(p), 0u);
    EXPECT_FLOAT_EQ(w.CameraZ.angleOfView(), 50);
    EXPECT_EQ(w.TrackBar1->value(), 30);
    EXPECT_EQ(f.dialogs, 1);

    // Cancelling writes nothing and shows nothing.
    EXPECT_FALSE(f.click(w.Button1, {}).shown);
    // The two files are shot.bmp and cli.png from above.
    EXPECT_EQ(dir.entries().size(), 2);
}

TEST(Export, SizeIsTheViewTimesTheDisplayScale) {
    TempDir dir;
    ShownForm f;
    const double scale = f.form.Viewport3D1->devicePixelRatioF();
    // 630 x 439 window units: 630 x 439 pixels at scale 1, 945 x 658 at 1.5 (where Qt's own
    // buffer would be 945 x 659).
    const QSize expected = scale == 1.5 ? QSize(945, 658) : QSize(630, 439) * scale;
    ASSERT_EQ(f.form.Viewport3D1->size(), QSize(630, 439));
    EXPECT_EQ(f.exported(dir.path("scaled.png")).size(), expected) << "scale " << scale;
    // The view's own frame is the export's size, so the two never differ by a rounding.
    const render::RgbaImage& frame = f.form.Viewport3D1->lastFrame();
    EXPECT_EQ(QSize(frame.width, frame.height), expected);
}

TEST(Export, FailuresLeaveThePreviousFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a scratch file system";
    TempDir dir;
    ShownForm f;
    const QByteArray previous = "the user's earlier export";

    // A file system that cannot be written to binds root as well.
    QDir(dir.path({})).mkdir("ro");
    ScratchMount readOnly(dir.path("ro"), "size=1m");
    ASSERT_TRUE(readOnly.mounted()) << "mounting tmpfs failed";
    // Written while the mount still accepts writes; only then is it made read-only. The other
    // order would leave no earlier file to protect.
    dir.write("ro/box.png", previous);
    ASSERT_TRUE(readOnly.makeReadOnly());
    const QString roFile = dir.path("ro/box.png");
    Message m = f.click(f.form.Button1, roFile);
    EXPECT_EQ(m.title, "Error");
    // Only the start is compared, as the system's reason follows it.
    EXPECT_TRUE(m.text.startsWith("Cannot create file \"" + roFile + "\". "))
        << m.text.toStdString();
    EXPECT_EQ(dir.read("ro/box.png"), previous);

    // A disk that fills up part-way.
    QDir(dir.path({})).mkdir("full");
    ScratchMount small(dir.path("full"), "size=64k");
    ASSERT_TRUE(small.mounted());
    dir.write("full/box.png", previous);
    // Of 64 KB the filler takes 52 and the small box.png one 4 KB page, leaving about 8. A new
    // file can thus be created, and the failure comes while its data is written.
    dir.write("full/filler", QByteArray(52 * 1024, 'x')); // a few kilobytes stay free
    m = f.click(f.form.Button1, dir.path("full/box.png"));
    EXPECT_EQ(m.text,
              "Stream write error.\n\n" + dir.path("full/box.png") + "\nNo space left on device.");
    EXPECT_EQ(dir.read("full/box.png"), previous);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_EQ(
        QDir(dir.path("full")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"box.png", "filler"}))
        << "no temporary file remains";

    // "Save Settings..." on the disk once it is quite full says the same.
    {
        QFile rest(dir.path("full/rest"));
        ASSERT_TRUE(rest.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'x');
        // QFile buffers small writes, so write() alone may succeed on a full disk. flush() pushes
        // each block out, and the loop ends at the first one that does not fit.
        while (rest.write(block) == block.size() && rest.flush()) {
        }
    }
    f.form.executeDialog = [&](QFileDialog*) { return dir.path("full/look.json"); };
    try {
        // Calling the handler directly lets its exception reach this test, where errorBoxText
        // turns it into the text a box would show.
        f.form.SaveSettingsClick();
        ADD_FAILURE() << "settings saved on a full disk";
    } catch (const std::exception& e) {
        EXPECT_EQ(errorBoxText(e), "Stream write error.\n\n" + dir.path("full/look.json") +
                                       "\nNo space left on device.");
    }
    // A failed save must not leave a partial settings file under the chosen name.
    EXPECT_FALSE(QFile::exists(dir.path("full/look.json")));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Created after GoogleTest has taken its own flags out of argv and before the tests run, since
    // widgets need an existing QApplication. The locale call has to follow it, or Qt's start-up
    // would override it.
    QApplication app(argc, argv);
    // Qt took the environment's locale; the system's messages are compared in English.
    std::setlocale(LC_MESSAGES, "C");
    return RUN_ALL_TESTS();
}
