/*
 * Keeps a scene::Studio in step with a form of sliders, combo boxes and colour buttons. A
 * control's signal runs a handler that writes studio_ and then emits changed(), so a listener can
 * read the new look from studio(). The colours live on in top_ and bottom_, because
 * studio_.background holds only what the chosen kind uses. The constructor sets the controls
 * before connecting them; setStudio() moves them afterwards and so runs the same handlers.
 */
#include "StudioPanel.h"

#include "ColourButton.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// Combo entries, in the order of their indexes.
enum BackgroundIndex { NoBackground, OneColour, Gradient };
enum FrameIndex { BoxFrame, StudioFrame };

// The slider's object name is the key to its field. A name that matches none of the tests gives
// shadow, so a further strength needs its own test here.
int* strengthOf(scene::Studio& s, const QString& name) {
    if (name == QLatin1String("Light")) return &s.light;
    if (name == QLatin1String("Gloss")) return &s.gloss;
    if (name == QLatin1String("Reflection")) return &s.reflection;
    return &s.shadow;
}

} // namespace

StudioPanel::StudioPanel(const scene::Studio& start, QWidget* parent)
    : QWidget(parent, Qt::Tool), chooseColour(askColour), studio_(start) {
    setObjectName(QStringLiteral("StudioPanel"));
    setWindowTitle(QStringLiteral("Studio"));
    auto* form = new QFormLayout(this);
    Light = addStrength(form, QStringLiteral("&Light:"), "Light");
    Gloss = addStrength(form, QStringLiteral("&Gloss:"), "Gloss");
    Reflection = addStrength(form, QStringLiteral("&Reflection:"), "Reflection");
    Shadow = addStrength(form, QStringLiteral("S&hadow:"), "Shadow");

    BackgroundKind = new QComboBox(this);
    BackgroundKind->setObjectName(QStringLiteral("BackgroundKind"));
    BackgroundKind->addItems(
        {QStringLiteral("None"), QStringLiteral("Colour"), QStringLiteral("Gradient")});
    form->addRow(QStringLiteral("&Background:"), BackgroundKind);
    TopColour = new QPushButton(this);
    TopColour->setObjectName(QStringLiteral("TopColour"));
    TopColour->setAccessibleName(QStringLiteral("Top colour"));
    BottomColour = new QPushButton(this);
    BottomColour->setObjectName(QStringLiteral("BottomColour"));
    BottomColour->setAccessibleName(QStringLiteral("Bottom colour"));
    auto* colours = new QHBoxLayout;
    colours->addWidget(TopColour);
    colours->addWidget(BottomColour);
    auto* coloursLabel = new QLabel(QStringLiteral("&Colours:"), this);
    coloursLabel->setBuddy(TopColour);
    form->addRow(coloursLabel, colours);

    FrameKind = new QComboBox(this);
    FrameKind->setObjectName(QStringLiteral("FrameKind"));
    FrameKind->addItems({QStringLiteral("Box"), QStringLiteral("Studio")});
    form->addRow(QStringLiteral("&Frame:"), FrameKind);

    SaveSettings = new QPushButton(QStringLiteral("&Save Settings..."), this);
    SaveSettings->setObjectName(QStringLiteral("SaveSettings"));
    LoadSettings = new QPushButton(QStringLiteral("L&oad Settings..."), this);
    LoadSettings->setObjectName(QStringLiteral("LoadSettings"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SaveSettings);
    buttons->addWidget(LoadSettings);
    form->addRow(buttons);
    // A tool window has no Cancel button; Escape puts it away as it would a dialog.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);

    // The controls show the look the panel starts from before any handler is bound.
    const scene::Background& b = studio_.background;
    // For a background that is not opaque the combo stays at its first entry, None, and the
    // buttons keep the default colours of top_ and bottom_.
    if (b.opaque) {
        top_ = toQColor(b.top);
        bottom_ = toQColor(b.bottom);
        BackgroundKind->setCurrentIndex(b.top == b.bottom ? OneColour : Gradient);
    }
    FrameKind->setCurrentIndex(studio_.frame == scene::Frame::Studio ? StudioFrame : BoxFrame);
    showColours();

    connect(BackgroundKind, &QComboBox::currentIndexChanged, this,
            &StudioPanel::backgroundKindChosen);
    connect(TopColour, &QPushButton::clicked, this, [this] { pickColour(true); });
    connect(BottomColour, &QPushButton::clicked, this, [this] { pickColour(false); });
    // activated comes from the user alone, never from code.
    connect(FrameKind, &QComboBox::activated, this, [this] { userChoseFrame_ = true; });
    connect(FrameKind, &QComboBox::currentIndexChanged, this, &StudioPanel::frameChosen);
}

QSlider* StudioPanel::addStrength(QFormLayout* form, const QString& caption, const char* name) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(0, 100);
    slider->setPageStep(10);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setMinimumWidth(200);
    // Set before the connection below, so the starting value emits no changed() and
    // strengthMoved() does not run while the slider members are still being assigned.
    slider->setValue(*strengthOf(studio_, QLatin1String(name)));
    auto* number = new QLabel(QString::number(slider->value()), this);
    number->setObjectName(QLatin1String(name) + QStringLiteral("Value"));
    // Room for "100" so the slider does not jump as the number grows.
    number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("000")));
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* row = new QHBoxLayout;
    row->addWidget(slider, 1);
    row->addWidget(number);
    auto* label = new QLabel(caption, this);
    label->setBuddy(slider);
    form->addRow(label, row);
    connect(slider, &QSlider::valueChanged, this, [this, slider, number](int value) {
        number->setNum(value);
        strengthMoved(slider, value);
    });
    return slider;
}

// With the box frame showing and no choice made by the user, moving Shadow from 0 to 30 also sets
// the studio frame; going on from 30 to 40 does not, as the shadow was already on.
void StudioPanel::strengthMoved(QSlider* slider, int value) {
    int& strength = *strengthOf(studio_, slider->objectName());
    // strength refers into studio_, so the old value must be tested before the next line
    // overwrites it.
    const bool turnedOn = strength == 0 && value > 0;
    strength = value;
    // Reflection and shadow lie beside the box, outside the box's own framing: turning one on
    // widens the frame, unless the user has said which frame they want.
    if (turnedOn && (slider == Reflection || slider == Shadow) &&
        studio_.frame == scene::Frame::Box && !userChoseFrame_) {
        studio_.frame = scene::Frame::Studio;
        // The combo only catches up with studio_.frame here; the changed() below reports strength
        // and frame together.
        const QSignalBlocker quiet(FrameKind);
        FrameKind->setCurrentIndex(StudioFrame);
    }
    emit changed();
}

// One colour is stored as a gradient with equal ends, which is how the constructor and setStudio()
// recognise it. bottom_ is left out but not lost: it returns when the kind goes back to Gradient.
scene::Background StudioPanel::backgroundOfControls() const {
    switch (BackgroundKind->currentIndex()) {
    case OneColour:
        return {true, toColour(top_), toColour(top_)};
    case Gradient:
        return {true, toColour(top_), toColour(bottom_)};
    default:
        return {};
    }
}

void StudioPanel::showColours() {
    showColour(TopColour, top_);
    showColour(BottomColour, bottom_);
    const int kind = BackgroundKind->currentIndex();
    TopColour->setEnabled(kind != NoBackground);
    BottomColour->setEnabled(kind == Gradient);
}

// pickColour() and setStudio() call this directly too. Comparing whole backgrounds limits
// changed() to real changes: going from Colour to Gradient while top_ and bottom_ are equal emits
// nothing.
void StudioPanel::backgroundKindChosen(int) {
    showColours();
    const scene::Background b = backgroundOfControls();
    if (b == studio_.background) return;
    studio_.background = b;
    emit changed();
}

void StudioPanel::pickColour(bool top) {
    QColor& colour = top ? top_ : bottom_;
    const QColor chosen = chooseColour(
        colour, this, top ? QStringLiteral("Top Colour") : QStringLiteral("Bottom Colour"));
    if (!chosen.isValid()) return;
    // colour refers to top_ or bottom_, so the call below already sees the new one when it
    // rebuilds the background.
    colour = chosen.toRgb();
    backgroundKindChosen(BackgroundKind->currentIndex());
}

// Picking the entry already shown does not come here, as the index stays the same, but it still
// sets userChoseFrame_.
void StudioPanel::frameChosen(int index) {
    const scene::Frame frame = index == StudioFrame ? scene::Frame::Studio : scene::Frame::Box;
    if (frame == studio_.frame) return;
    studio_.frame = frame;
    emit changed();
}

// Each slider that moves runs strengthMoved() at once, so changed() may fire several times, with
// studio_ part old and part new until the end. Going from shadow 0 to 40 under a box frame may
// pass through the studio frame before the last line sets the box again.
void StudioPanel::setStudio(const scene::Studio& s) {
    Light->setValue(s.light);
    Gloss->setValue(s.gloss);
    Reflection->setValue(s.reflection);
    Shadow->setValue(s.shadow);
    const scene::Background& b = s.background;
    if (b.opaque) top_ = toQColor(b.top);
    // One colour leaves the gradient's other end as the user last had it.
    if (b.opaque && b.top != b.bottom) bottom_ = toQColor(b.bottom);
    {
        // One change for kind and colours together, not one for each.
        const QSignalBlocker quiet(BackgroundKind);
        BackgroundKind->setCurrentIndex(!b.opaque           ? NoBackground
                                        : b.top == b.bottom ? OneColour
                                                            : Gradient);
    }
    // Called by hand because the combo was silenced, and because new colours under an unchanged
    // kind would give no index signal anyway.
    backgroundKindChosen(BackgroundKind->currentIndex());
    FrameKind->setCurrentIndex(s.frame == scene::Frame::Studio ? StudioFrame : BoxFrame);
}
