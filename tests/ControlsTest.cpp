/*
 * Drives the real application form with synthetic keys, mouse presses, wheel events and timers,
 * then checks both what the widgets show and what the scene objects hold. A test builds its own
 * Form, acts on it through the helpers or QTest, and reads the result from the same form, so
 * values set in one test do not reach the next. Steps within a test do build on each other, so
 * their order matters. Two things are shared by the whole process, the https URL handler and
 * AppVersion, and the menu test puts both back. The single QApplication made in main has to exist
 * before a form is built.
 */
#include "AppForm.h"
#include "Identity.h"
#include "ImageView.h"
#include "SpinBox.h"
#include "TrackBar.h"
#include "Viewport3D.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// A shown form for one test. FormCreate runs before show, and the constructor then waits for the
// window to be exposed, because the tests read geometry and send input to it. The check is an
// EXPECT because a fatal ASSERT returns from its function and cannot be used in a constructor.
struct Form {
    TAppForm form;
    Form() {
        form.FormCreate();
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // Sends separate events rather than one large delta, because the camera moves by the event and
    // not by the size of delta. sendEvent delivers synchronously, so camera() and distance() can
    // be read straight after the call.
    void wheel(int delta, int times = 1) {
        for (int i = 0; i < times; ++i) {
            QWheelEvent e(QPointF(100, 100), form.Viewport3D1->mapToGlobal(QPointF(100, 100)),
                          QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(form.Viewport3D1, &e);
        }
    }
    // Works on the editor inside the box: selecting its old text makes the keys replace it instead
    // of adding to it, and Return commits the entry.
    void type(SpinBox* box, const QString& text) {
        box->setFocus();
        box->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(box->findChild<QLineEdit*>(), text);
        QTest::keyClick(box->findChild<QLineEdit*>(), Qt::Key_Return);
    }
    // The angle of view as the scene has it. It can differ from distance(), whose spin box stops
    // at 0 and 100 while the camera stops at 1 and 179.
    float camera() const { return form.CameraZ.angleOfView(); }
    int distance() const { return form.SpinBox2->value(); }
};

// The widget's rectangle in the coordinates of ancestor, which must be one of its parents at some
// level, as mapTo requires.
QRect in(const QWidget* w, const QWidget* ancestor) {
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

// Records the URLs the desktop would be asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, "open", so it must remain a slot taking one QUrl,
    // and renaming it means changing the string given to setUrlHandler.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

TEST(Layout, StartGeometryValuesAndNames) {
    Form f;
    TAppForm& w = f.form;
    EXPECT_EQ(w.centralWidget()->size(), QSize(640, 662));
    const QWidget* page = w.Viewport3D1->parentWidget();
    EXPECT_EQ(page->size(), QSize(630, 626));
    EXPECT_EQ(in(w.Viewport3D1, page), QRect(0, 33, 630, 439));
    EXPECT_EQ(in(w.findChild<QWidget*>("Panel1"), page), QRect(0, 472, 630, 154));
    const QWidget* group = w.GroupBox1;
    EXPECT_EQ(in(w.findChild<QWidget*>("Panel3"), group).top(), 16);
    EXPECT_EQ(in(w.findChild<QWidget*>("Panel4"), group).top(), 44);
    EXPECT_EQ(in(w.findChild<QWidget*>("Panel5"), group).top(), 72);
    EXPECT_EQ(in(w.SpinBox1, w.GroupBox2), QRect(96, 22, 100, 22));
    EXPECT_EQ(in(w.SpinBox2, w.GroupBox2), QRect(512, 22, 100, 22));
    EXPECT_EQ(in(w.RadioButton1, w.GroupBox2), QRect(306, 23, 57, 19));
    EXPECT_EQ(w.findChild<QWidget*>("Panel1")->palette().window().color(), QColor(240, 240, 240));

    EXPECT_EQ(w.TrackBar1->value(), 0);
    EXPECT_EQ(w.TrackBar2->value(), 20);
    EXPECT_EQ(w.TrackBar3->value(), 0);
    EXPECT_EQ(w.SpinBox1->value(), 2);
    EXPECT_EQ(w.SpinBox2->value(), 45);
    EXPECT_TRUE(w.RadioButton2->isChecked());
    EXPECT_FALSE(w.RadioButton1->isChecked());
    EXPECT_EQ(w.Box.XRadius, 0.2f);
    EXPECT_EQ(w.Box.Corners, scene::TopRight);
    EXPECT_EQ(w.Box.rotationAngle(), (scene::Vec3{0, 20, 0}));
    EXPECT_EQ(w.TabControl1->tabText(0), "3D Box");
    EXPECT_EQ(w.TabControl1->tabText(1), "Main Image");
    EXPECT_EQ(w.TabControl1->tabText(2), "Side Image");

    // The previews fit their pictures: 250 x 250 shown at 593 x 593, centred.
    w.TabControl1->setCurrentIndex(1);
    // Lets the event loop lay out the page that has just become visible before its sizes are read.
    QTest::qWait(10);
    EXPECT_EQ(w.Image1->size(), QSize(630, 593));
    // The square takes the smaller side, 593, and (630 - 593) / 2 = 18.5 gives the left edge 18.
    EXPECT_EQ(w.Image1->pictureRect(), QRect(18, 0, 593, 593));
    EXPECT_EQ(w.Image1->picture().size(), QSize(250, 250));

    w.TabControl1->setCurrentIndex(0);
    w.resize(900, 800);
    // A resize can take effect later, so this polls for up to 100 x 20 ms and stops as soon as the
    // width arrives. The page is 10 narrower than the window, as at the start: 640 gives 630 and
    // 900 gives 890.
    for (int i = 0; i < 100 && w.Viewport3D1->width() != 890; ++i)
        QTest::qWait(20);
    EXPECT_EQ(w.Viewport3D1->width(), 890);
    EXPECT_EQ(w.findChild<QWidget*>("Panel5")->width(), 890);
    // The group's contents stay where they were; the added width does not move the spin box.
    EXPECT_EQ(in(w.SpinBox2, w.GroupBox2), QRect(512, 22, 100, 22));
}

// Every caption must fit the room its control keeps for it, which a sibling placed over the
// control's right part (the "Corner Radius:" spin box) cuts short. Run at display scales 1, 1.5
// and 2.
TEST(Layout, EveryCaptionFitsItsRoom) {
    Form f;
    // Checked first because the text widths measured below depend on the font.
    EXPECT_EQ(f.form.font().family(), "Liberation Sans");
    int checked = 0;
    for (QWidget* w : f.form.findChildren<QWidget*>()) {
        QString text;
        int extra = 0; // what the style puts beside the text
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            text = radio->text();
            extra = radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                    radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = button->text();
            extra = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
        }
        // Passes over widgets without a caption and those that belong to another window.
        if (text.isEmpty() || !w->parentWidget() || w->window() != &f.form) continue;
        int room = w->width();
        for (QWidget* sibling :
             w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling == w || !sibling->isVisible()) continue;
            const QRect r = sibling->geometry();
            // Only a sibling that starts inside the remaining room and overlaps the control cuts
            // it short. With a control at x 10 and width 200, a sibling at 110 leaves 100, and
            // another at 60 then leaves 50. Since room only shrinks, the order of the siblings
            // does not matter.
            if (r.left() > w->x() && r.left() < w->x() + room && r.intersects(w->geometry()))
                room = r.left() - w->x();
        }
        EXPECT_LE(w->fontMetrics().horizontalAdvance(text) + extra, room)
            << w->objectName().toStdString() << " \"" << text.toStdString() << "\" at scale "
            << f.form.devicePixelRatioF();
        ++checked;
    }
    // Keeps the test from passing when the loop finds fewer captions than the form should have.
    EXPECT_EQ(checked, 11); // six labels, two option buttons, three push buttons
}

TEST(Controls, SpinBoxesLimitRoundAndReportChangesOnly) {
    Form f;
    TAppForm& w = f.form;
    f.type(w.SpinBox1, "150");
    EXPECT_EQ(w.SpinBox1->value(), 100);
    // The radius is a tenth of the box's value: 150 is limited to 100, which gives 10.
    EXPECT_EQ(w.Box.XRadius, 10.0f);
    EXPECT_EQ(w.Box.YRadius, 10.0f);
    f.type(w.SpinBox1, "2.5"); // the point is refused
    EXPECT_EQ(w.SpinBox1->findChild<QLineEdit*>()->text(), "25");
    EXPECT_EQ(w.Box.XRadius, 2.5f);
    f.type(w.SpinBox1, "7");
    EXPECT_FLOAT_EQ(w.Box.XRadius, 0.7f);

    // Typed text without Enter changes nothing; Escape brings the shown value back.
    w.SpinBox1->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(w.SpinBox1->findChild<QLineEdit*>(), "33");
    EXPECT_FLOAT_EQ(w.Box.XRadius, 0.7f);
    QTest::keyClick(w.SpinBox1->findChild<QLineEdit*>(), Qt::Key_Escape);
    EXPECT_EQ(w.SpinBox1->findChild<QLineEdit*>()->text(), "7");

    // Created after the typing above, so its count starts at 0 with the box showing 7.
    QSignalSpy changes(w.SpinBox1, &SpinBox::changed);
    // The cases run in sequence and changesAfter is the running total. 7.4 still shows 7, so
    // nothing is reported. Halves go to the even neighbour: 2.5 shows 2 and 3.5 shows 4. -3 is
    // limited to 0, 0.4 then rounds to the same 0 and adds no report, and 1e9 is limited to 100.
    struct Case {
        double set;
        int shows;
        int changesAfter;
    } cases[] = {{7.4, 7, 0}, {2.5, 2, 1}, {3.5, 4, 2}, {-3, 0, 3}, {0.4, 0, 3}, {1e9, 100, 4}};
    for (const Case& c : cases) {
        w.SpinBox1->setValueF(c.set);
        EXPECT_EQ(w.SpinBox1->value(), c.shows) << c.set;
        EXPECT_EQ(changes.count(), c.changesAfter) << c.set;
    }
}

TEST(Controls, SliderKeysStepExactlyFromWhereverTheThumbIs) {
    Form f;
    TrackBar* y = f.form.TrackBar2;
    y->setFocus();
    // A step is exactly 1 and keeps the fraction, so 20.37 becomes 21.37. Up lowers the value and
    // Down raises it. Steps past an end stop there: 0.5 goes to 0 and 359.5 to 360.
    struct Case {
        double from;
        Qt::Key key;
        double to;
    } cases[] = {{20.37, Qt::Key_Right, 21.37},  {20.37, Qt::Key_Left, 19.37},
                 {20.3749, Qt::Key_Up, 19.3749}, {20.37, Qt::Key_End, 360},
                 {20.37, Qt::Key_Home, 0},       {0.5, Qt::Key_Left, 0},
                 {359.5, Qt::Key_Down, 360}};
    for (const Case& c : cases) {
        y->setValue(c.from);
        QTest::keyClick(y, c.key);
        EXPECT_DOUBLE_EQ(y->value(), c.to) << c.from;
        // The box reports a full turn as 0, hence the fmod: the slider's 360 is compared with an
        // angle of 0.
        EXPECT_FLOAT_EQ(f.form.Box.rotationAngle().y, static_cast<float>(std::fmod(c.to, 360.0)))
            << c.from;
    }
}

// The x at which the slider's own style draws the thumb's centre for a value.
int thumbCentreX(const TrackBar* t, double value) {
    // The slider position is left at its default, since only the groove's rectangle and the
    // thumb's width are taken from the style.
    QStyleOptionSlider opt;
    opt.initFrom(t);
    opt.orientation = Qt::Horizontal;
    opt.minimum = t->minimum();
    opt.maximum = t->maximum();
    const QStyle* s = t->style();
    const QRect groove = s->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, t);
    const QRect thumb = s->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, t);
    // The centre travels the groove's width less one thumb. With a groove 370 wide and a thumb of
    // 10, value 180 lies 5 + 180 = 185 from the groove's left edge.
    return groove.x() + thumb.width() / 2 +
           static_cast<int>(std::lround(value / 360.0 * (groove.width() - thumb.width())));
}

TEST(Controls, PressBesideTheThumbStepsFiveTowardsThePointerWhileHeld) {
    Form f;
    TrackBar* y = f.form.TrackBar2;
    // A step that would pass the pointer is not taken. From 20 towards 42 the value halts at 40,
    // because 45 is beyond it; towards 23 even the first step to 25 is too far, so nothing is
    // reported.
    struct Case {
        double pointer;
        std::vector<double> steps; // 20 is the start; the last step stops short of the pointer
    } cases[] = {{42, {25, 30, 35, 40}}, {3, {15, 10, 5}}, {23, {}}};
    for (const Case& c : cases) {
        // Set before the connection is made, so that going back to 20 is not recorded as a step.
        y->setValue(20);
        std::vector<double> seen;
        auto conn = QObject::connect(y, &TrackBar::changed, [&] { seen.push_back(y->value()); });
        const QPoint at(thumbCentreX(y, c.pointer), y->height() / 2);
        QTest::mousePress(y, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(seen.size(), c.steps.empty() ? 0u : 1u) << "at the press, " << c.pointer;
        // The first step comes with the press itself; the others come from holding the button
        // during this second.
        QTest::qWait(1000);
        QTest::mouseRelease(y, Qt::LeftButton, Qt::NoModifier, at);
        // Gives a repeat that outlives the release time to show up in seen.
        QTest::qWait(120);
        // The lambda refers to seen, which ends with this pass of the loop, so the connection must
        // not outlast it.
        QObject::disconnect(conn);
        EXPECT_EQ(seen, c.steps) << c.pointer;
        EXPECT_FLOAT_EQ(f.form.Box.rotationAngle().y,
                        static_cast<float>(c.steps.empty() ? 20 : c.steps.back()));
    }

    // Dragging the thumb itself follows the pointer continuously, reporting on the way.
    y->setValue(20);
    QSignalSpy changes(y, &TrackBar::changed);
    const int row = y->height() / 2;
    QTest::mousePress(y, Qt::LeftButton, Qt::NoModifier, QPoint(thumbCentreX(y, 20), row));
    for (double v : {40.0, 70.0, 100.0}) {
        // A move has no button of its own, so NoButton comes first and the held left button is
        // given in the second argument.
        QMouseEvent move(QEvent::MouseMove, QPointF(thumbCentreX(y, v), row),
                         y->mapToGlobal(QPointF(thumbCentreX(y, v), row)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(y, &move);
    }
    QTest::mouseRelease(y, Qt::LeftButton, Qt::NoModifier, QPoint(thumbCentreX(y, 100), row));
    // One report for each of the three moves: pressing on the thumb and releasing where it already
    // stands add none.
    EXPECT_EQ(changes.size(), 3);
    // Positions are whole pixels, so the value may be off by about the degrees one pixel covers.
    EXPECT_NEAR(y->value(), 100, 360.0 / y->width());
}

TEST(Layout, TabMovesThroughTheControlsInTheirStoredOrder) {
    Form f;
    TAppForm& w = f.form;
    w.Button1->setFocus();
    QStringList order{w.focusWidget()->objectName()};
    // Eight presses after the starting button give the nine names compared below.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
        QWidget* focus = w.focusWidget();
        // The spin boxes hand the focus to their editor inside, the tab control to its strip.
        if (qobject_cast<SpinBox*>(focus->parentWidget()) || focus->parentWidget() == w.TabControl1)
            focus = focus->parentWidget();
        order << focus->objectName();
    }
    EXPECT_EQ(order.join(' ').toStdString(),
              "Button1 TrackBar1 TrackBar2 TrackBar3 SpinBox1 RadioButton1 RadioButton2 SpinBox2 "
              "TabControl1");
}

TEST(Controls, SliderFromZeroToFullTurnRestoresTheOrientation) {
    Form f;
    const scene::Mat4 before = f.form.Box.absoluteMatrix();
    // Turns the box in many small steps, 1, 8, 15 up to 358, so that rounding from the accumulated
    // turns would show in the matrix. The tolerance of 1e-4 allows for a little of it.
    for (int v = 1; v <= 360; v += 7)
        f.form.TrackBar1->setValue(v);
    f.form.TrackBar1->setValue(360);
    const scene::Mat4 after = f.form.Box.absoluteMatrix();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(after.m[i][j], before.m[i][j], 1e-4f);
}

TEST(Controls, DirectionButtonsRunBothHandlersUncheckedFirst) {
    Form f;
    TAppForm& w = f.form;
    QStringList order;
    QObject::connect(w.RadioButton1, &QRadioButton::toggled, [&](bool) { order << "Left"; });
    QObject::connect(w.RadioButton2, &QRadioButton::toggled, [&](bool) { order << "Right"; });
    QTest::mouseClick(w.RadioButton1, Qt::LeftButton);
    // toggled fires for the button losing the check as well as the one gaining it, and the loser
    // comes first.
    EXPECT_EQ(order, (QStringList{"Right", "Left"}));
    EXPECT_EQ(w.Box.Corners, scene::TopLeft);
    QTest::mouseClick(w.RadioButton1, Qt::LeftButton); // already checked: nothing
    EXPECT_EQ(order.size(), 2);
    QTest::mouseClick(w.RadioButton2, Qt::LeftButton);
    // The list still holds the first pair; the second click adds the opposite one.
    EXPECT_EQ(order, (QStringList{"Right", "Left", "Left", "Right"}));
    EXPECT_EQ(w.Box.Corners, scene::TopRight);
}

TEST(Controls, WheelMovesTheCameraOneDegreeAnEvent) {
    Form f;
    // The form starts at 45, so ten events give 55.
    f.wheel(120, 10);
    EXPECT_EQ(f.camera(), 55);
    EXPECT_EQ(f.distance(), 55);
    // A delta of 1 moves as far as one of 120: 55 + 45 = 100.
    f.wheel(1, 45);
    EXPECT_EQ(f.camera(), 100);
    EXPECT_EQ(f.distance(), 100);
    // The camera goes on to 179, its upper limit, while the spin box stays at its own maximum of
    // 100.
    f.wheel(120, 79);
    EXPECT_EQ(f.camera(), 179);
    EXPECT_EQ(f.distance(), 100);
    f.wheel(120);
    EXPECT_EQ(f.camera(), 179);
    // 179 - 80 = 99 is back within the spin box's range, so both agree again.
    f.wheel(-120, 80);
    EXPECT_EQ(f.camera(), 99);
    EXPECT_EQ(f.distance(), 99);
    f.wheel(0); // a delta of 0 counts as backward
    EXPECT_EQ(f.camera(), 98);

    // Beyond the spin box, the spin box's own next change wins.
    f.wheel(120, 52);
    EXPECT_EQ(f.camera(), 150);
    f.type(f.form.SpinBox2, "80");
    EXPECT_EQ(f.camera(), 80);

    // The spin box accepts 0 but the camera stops at 1. The next backward event leaves the camera
    // there and brings the spin box up to 1.
    f.type(f.form.SpinBox2, "0");
    EXPECT_EQ(f.camera(), 1);
    EXPECT_EQ(f.distance(), 0);
    f.wheel(-120);
    EXPECT_EQ(f.camera(), 1);
    EXPECT_EQ(f.distance(), 1);
}

TEST(Controls, PressingAndDraggingChangesNothingInTheScene) {
    Form f;
    const scene::Quat q = f.form.Box.orientation();
    QTest::mousePress(f.form.Viewport3D1, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(f.form.Viewport3D1, QPoint(350, 260));
    QTest::mouseRelease(f.form.Viewport3D1, Qt::LeftButton, {}, QPoint(350, 260));
    // The press position is kept and the later move does not replace it.
    EXPECT_EQ(f.form.FDown, QPointF(300, 200));
    EXPECT_EQ(f.form.Box.orientation(), q);
    EXPECT_EQ(f.camera(), 45);
}

TEST(Controls, ControlsChangeTheRenderedPicture) {
    Form f;
    const render::RgbaImage before = f.form.Viewport3D1->renderImage(630, 439);
    f.form.TrackBar2->setValue(60);
    const render::RgbaImage turned = f.form.Viewport3D1->renderImage(630, 439);
    EXPECT_NE(before.rgba, turned.rgba);
    // Back at 20 the box is turned as before, up to the rounding of the accumulated turns.
    f.form.TrackBar2->setValue(20);
    const render::RgbaImage back = f.form.Viewport3D1->renderImage(630, 439);
    // Counts differing bytes instead of asking for equality. At four bytes a pixel, 630 x 439
    // gives 1,106,280 bytes, so fewer than 1,106 may differ.
    size_t differing = 0;
    for (size_t i = 0; i < back.rgba.size(); ++i)
        differing += back.rgba[i] != before.rgba[i];
    EXPECT_LT(differing, back.rgba.size() / 1000);
}

TEST(Menu, HelpAddressAboutTextAndExit) {
    // Spaces become hyphens and only the letters A to Z are lowered: the Ä and the tab come
    // through unchanged.
    struct Case {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Veltrano", "veltrano"}, {"Paper Crane 2", "paper-crane-2"}, {"ÄBC\tX-Y", "Äbc\tx-y"}};
    for (const Case& c : cases)
        EXPECT_EQ(productSlug(QString::fromUtf8(c.name)), QString::fromUtf8(c.slug));

    Form f;
    EXPECT_EQ(TAppForm::helpAddress(), VELTRANO_WEBSITE "help/veltrano/");
    UrlRecorder recorder;
    // Sends https addresses to the recorder instead of the desktop. The handler is global to the
    // process, so it is removed before the recorder goes out of scope.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    f.form.activateWindow();
    // Fatal, because the F1 presses below rely on the window being active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.form));
    QTest::keyClick(&f.form, Qt::Key_F1);
    // Help is asked for again from another tab to show that the address does not depend on the
    // page.
    f.form.TabControl1->setCurrentIndex(2);
    QTest::keyClick(&f.form, Qt::Key_F1);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(recorder.urls, (QList<QUrl>{QUrl(VELTRANO_WEBSITE "help/veltrano/"),
                                          QUrl(VELTRANO_WEBSITE "help/veltrano/")}));

    EXPECT_EQ(TAppForm::aboutText(), "QUINTOR - Veltrano 1.1\r\r" VELTRANO_WEBDOMAIN);
    // AppVersion is global, so it is saved and put back; the message box checked below needs it
    // again. With no version the space before it remains.
    const QString version = AppVersion;
    AppVersion.clear();
    EXPECT_EQ(TAppForm::aboutText(), "QUINTOR - Veltrano \r\r" VELTRANO_WEBDOMAIN);
    AppVersion = version;

    QString title, text;
    bool onlyOk = false;
    // MenuItem4Click does not return until its modal box is closed, so the box is inspected and
    // accepted from a timer that fires inside the box's own event loop.
    QTimer::singleShot(200, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        onlyOk = box->buttons().size() == 1 && box->icon() == QMessageBox::Information;
        box->accept();
    });
    f.form.MenuItem4Click();
    EXPECT_EQ(title, "Information");
    // The box shows line feeds where aboutText has carriage returns.
    EXPECT_EQ(text, "QUINTOR - Veltrano 1.1\n\n" VELTRANO_WEBDOMAIN);
    EXPECT_TRUE(onlyOk);

    // Quitting works only while the event loop runs, so the action is queued to fire once exec has
    // started. exec returning 0 shows that it ended the application normally.
    QTimer::singleShot(0, f.form.MenuItem2, &QAction::trigger);
    EXPECT_EQ(qApp->exec(), 0);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Created after googletest has taken its own options out of argv, and kept alive until the
    // tests have finished.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "ControlsTest.moc"
