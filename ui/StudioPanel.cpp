/*
 * Builds the form of look controls and keeps studio_, the look they stand for, in step with them.
 * A user's change runs from a control's signal to a handler that updates studio_ and emits
 * changed(). A look that arrives whole goes through showLook, which blocks the controls' signals
 * so that setting them does not come back as edits. Handlers that build a new look compare it with
 * studio_ and stay silent when the two are equal. Sliders are tied by object name to their field
 * in the look and to their number label.
 */
#include "StudioPanel.h"

#include "ColourButton.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// Combo entries, in the order of their indexes. The look's, the finish's and the environment's
// are in the order of scene's enums.
enum BackgroundIndex { NoBackground, OneColour, Gradient };
enum FrameIndex { BoxFrame, StudioFrame };
// The environment combo's entry past the built-in ones: the file that lights the look.
constexpr int kFileEnvironment = 4;

// The number in a look that the slider of this name shows.
template <typename S> auto* strengthOf(S& s, const QString& name) {
    // The pointer is const when the look is, so showLook reads and strengthMoved writes through
    // this one mapping. A name not listed falls through to shadow, so a new slider needs its own
    // line here.
    if (name == QLatin1String("Light")) return &s.light;
    if (name == QLatin1String("Gloss")) return &s.gloss;
    if (name == QLatin1String("Reflection")) return &s.reflection;
    if (name == QLatin1String("Turn")) return &s.environmentTurn;
    return &s.shadow;
}

} // namespace

// studio_ is filled in the initialiser list because addStrength reads each slider's starting value
// from it while the form is being built.
StudioPanel::StudioPanel(const scene::Studio& start, QWidget* parent)
    : QWidget(parent, Qt::Tool), chooseColour(askColour), studio_(start) {
    setObjectName(QStringLiteral("StudioPanel"));
    setWindowTitle(QStringLiteral("Studio"));
    auto* form = new QFormLayout(this);
    Look = addChoice(form, QStringLiteral("Loo&k:"), "Look",
                     {QStringLiteral("Studio"), QStringLiteral("Photo"),
                      QStringLiteral("Catalogue"), QStringLiteral("Dark")});
    Light = addStrength(form, QStringLiteral("&Light:"), "Light");
    Gloss = addStrength(form, QStringLiteral("&Gloss:"), "Gloss");
    Finish = addChoice(form, QStringLiteral("F&inish:"), "Finish",
                       {QStringLiteral("Matte"), QStringLiteral("Satin"), QStringLiteral("Gloss"),
                        QStringLiteral("Soft-touch"), QStringLiteral("Metallic")});
    Environment = new QComboBox(this);
    Environment->setObjectName(QStringLiteral("Environment"));
    Environment->addItems({QStringLiteral("Softbox"), QStringLiteral("Window"),
                           QStringLiteral("Overcast"), QStringLiteral("Tent")});
    EnvironmentFile = new QPushButton(QStringLiteral("Fro&m File..."), this);
    EnvironmentFile->setObjectName(QStringLiteral("EnvironmentFile"));
    EnvironmentFile->setAccessibleName(QStringLiteral("Environment from an HDR file"));
    auto* environmentRow = new QHBoxLayout;
    environmentRow->addWidget(Environment, 1);
    environmentRow->addWidget(EnvironmentFile);
    auto* environmentLabel = new QLabel(QStringLiteral("&Environment:"), this);
    environmentLabel->setBuddy(Environment);
    form->addRow(environmentLabel, environmentRow);
    // Whole degrees from 0 to 359, as 360 would be the same turn as 0. The page step set next
    // replaces the 10 that addStrength gives.
    Turn = addStrength(form, QStringLiteral("&Turn:"), "Turn", 359);
    Turn->setPageStep(15);
    Exposure = new QDoubleSpinBox(this);
    Exposure->setObjectName(QStringLiteral("Exposure"));
    // Set before showLook puts a value in: a spin box's default range starts at 0 and would turn a
    // negative exposure into 0.
    Exposure->setRange(-10, 10);
    Exposure->setSingleStep(0.1);
    Exposure->setDecimals(2);
    Exposure->setSuffix(QStringLiteral(" stops"));
    // Typed text takes effect on Enter, so that a number half typed never reaches the view.
    Exposure->setKeyboardTracking(false);
    form->addRow(QStringLiteral("E&xposure:"), Exposure);
    Reflection = addStrength(form, QStringLiteral("&Reflection:"), "Reflection");
    Shadow = addStrength(form, QStringLiteral("S&hadow:"), "Shadow");

    BackgroundKind =
        addChoice(form, QStringLiteral("&Background:"), "BackgroundKind",
                  {QStringLiteral("None"), QStringLiteral("Colour"), QStringLiteral("Gradient")});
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

    FrameKind = addChoice(form, QStringLiteral("&Frame:"), "FrameKind",
                          {QStringLiteral("Box"), QStringLiteral("Studio")});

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
    if (studio_.background.opaque) bottom_ = toQColor(studio_.background.bottom);
    // showLook leaves bottom_ alone when both ends of the background are the same, so the line
    // above takes it from the look first. A start in one plain colour then offers a gradient with
    // both ends in that colour.
    showLook(studio_);
    rememberStudioLight();

    connect(Look, &QComboBox::currentIndexChanged, this, &StudioPanel::lookChosen);
    connect(Finish, &QComboBox::currentIndexChanged, this,
            [this](int index) { edit(&scene::Studio::finish, static_cast<scene::Finish>(index)); });
    connect(Environment, &QComboBox::currentIndexChanged, this, &StudioPanel::environmentChosen);
    connect(Exposure, &QDoubleSpinBox::valueChanged, this,
            [this](double stops) { edit(&scene::Studio::exposure, stops); });
    connect(BackgroundKind, &QComboBox::currentIndexChanged, this,
            &StudioPanel::backgroundKindChosen);
    connect(TopColour, &QPushButton::clicked, this, [this] { pickColour(true); });
    connect(BottomColour, &QPushButton::clicked, this, [this] { pickColour(false); });
    // activated comes from the user alone, never from code.
    connect(FrameKind, &QComboBox::activated, this, [this] { userChoseFrame_ = true; });
    // Picking the entry already shown sends activated but not this signal, so confirming "Box" by
    // hand counts as the user's choice of frame without emitting changed().
    connect(FrameKind, &QComboBox::currentIndexChanged, this, &StudioPanel::frameChosen);
}

// Adding entries to an empty combo box makes the first one current and signals it. That reaches no
// handler, because the constructor connects them only after the whole form is built.
QComboBox* StudioPanel::addChoice(QFormLayout* form, const QString& caption, const char* name,
                                  const QStringList& entries) {
    auto* box = new QComboBox(this);
    box->setObjectName(QLatin1String(name));
    box->addItems(entries);
    form->addRow(caption, box);
    return box;
}

// The name does three jobs: it picks the field in strengthOf, it is the slider's object name, and
// with "Value" added it names the number label that showLook and greyUnused look up.
QSlider* StudioPanel::addStrength(QFormLayout* form, const QString& caption, const char* name,
                                  int highest) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(0, highest);
    slider->setPageStep(10);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setMinimumWidth(200);
    // Must come before the connection below. strengthMoved compares the slider with Reflection and
    // Shadow, which are not assigned until addStrength has returned for them.
    slider->setValue(*strengthOf(studio_, QLatin1String(name)));
    auto* number = new QLabel(QString::number(slider->value()), this);
    number->setObjectName(QLatin1String(name) + QStringLiteral("Value"));
    // Room for three digits so the slider does not jump as the number grows.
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

void StudioPanel::strengthMoved(QSlider* slider, int value) {
    int& strength = *strengthOf(studio_, slider->objectName());
    // strength refers to the field inside studio_, so the old value has to be tested before the
    // assignment. Moving from 0 to 5 turns it on; moving from 5 to 9 does not.
    const bool turnedOn = strength == 0 && value > 0;
    strength = value;
    // Reflection and shadow lie beside the box, outside the box's own framing: turning one on
    // widens the frame, unless the user has said which frame they want.
    if (turnedOn && (slider == Reflection || slider == Shadow) &&
        studio_.frame == scene::Frame::Box && !userChoseFrame_) {
        // The frame changes in studio_ first and the combo box follows with its signal blocked, so
        // the slider's move and the wider frame reach listeners as a single changed().
        studio_.frame = scene::Frame::Studio;
        const QSignalBlocker quiet(FrameKind);
        FrameKind->setCurrentIndex(StudioFrame);
    }
    emit changed();
}

scene::Background StudioPanel::backgroundOfControls() const {
    switch (BackgroundKind->currentIndex()) {
    case OneColour:
        // A plain colour is stored as a gradient with equal ends, which is how showLook later
        // recognises it as "Colour".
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

// The index is ignored because backgroundOfControls reads the combo box itself. That lets
// pickColour call this too, to apply a new colour under the kind already chosen.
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
    // The colour may arrive in another model, such as HSV; it is kept as RGB, as top_ and bottom_
    // start out.
    colour = chosen.toRgb();
    backgroundKindChosen(BackgroundKind->currentIndex());
}

void StudioPanel::frameChosen(int index) {
    const scene::Frame frame = index == StudioFrame ? scene::Frame::Studio : scene::Frame::Box;
    if (frame == studio_.frame) return;
    studio_.frame = frame;
    emit changed();
}

void StudioPanel::lookChosen(int index) {
    // Has to run before studio_ is replaced. With the light at 70, choosing Dark stores 70; going
    // on to Photo stores nothing, as the look is physical by then; choosing Studio puts 70 back.
    rememberStudioLight();
    scene::Studio chosen = studio_;
    scene::applyLook(chosen, static_cast<scene::Look>(index));
    // Back to the studio look, its light and gloss are as the user left them, not the physical
    // look's zeros.
    if (!chosen.physical() && studio_.physical()) {
        chosen.light = studioLight_;
        chosen.gloss = studioGloss_;
    }
    showLook(chosen);
    if (chosen == studio_) return;
    studio_ = chosen;
    emit changed();
}

void StudioPanel::environmentChosen(int index) {
    // The file's entry is chosen by the panel alone, as it shows the file.
    if (index >= kFileEnvironment) return;
    scene::Studio chosen = studio_;
    chosen.environment = static_cast<scene::Surround>(index);
    chosen.environmentFile.reset();
    // With environmentFile now empty, this also takes the file's entry off the list.
    showEnvironment(chosen);
    if (chosen == studio_) return;
    studio_ = chosen;
    emit changed();
}

void StudioPanel::setEnvironmentFile(const std::string& path) {
    scene::Studio chosen = studio_;
    chosen.environmentFile = path;
    showEnvironment(chosen);
    // Only the path can differ here, so giving the same path again emits nothing, whatever the
    // file now holds.
    if (chosen == studio_) return;
    studio_ = chosen;
    emit changed();
}

void StudioPanel::showEnvironment(const scene::Studio& s) {
    // Needed for the whole function: removing the current entry makes the combo box move to
    // another by itself, which would otherwise run environmentChosen for an environment nobody
    // picked.
    const QSignalBlocker quiet(Environment);
    if (!s.environmentFile) {
        if (Environment->count() > kFileEnvironment) Environment->removeItem(kFileEnvironment);
        Environment->setCurrentIndex(static_cast<int>(s.environment));
        return;
    }
    // The path is held as bytes in the file system's encoding, so decodeName turns it into text.
    const QString path = QFile::decodeName(QByteArray::fromStdString(*s.environmentFile));
    // There is at most one file entry. A second file reuses it, replacing its text and tooltip, so
    // the list stays at five.
    if (Environment->count() <= kFileEnvironment) Environment->addItem(QString());
    Environment->setItemText(kFileEnvironment, QFileInfo(path).fileName());
    Environment->setItemData(kFileEnvironment, QDir::toNativeSeparators(path), Qt::ToolTipRole);
    Environment->setCurrentIndex(kFileEnvironment);
}

// Does nothing under a physical look, so that look's light and gloss do not overwrite the
// remembered ones. Callers that replace the whole look run it first.
void StudioPanel::rememberStudioLight() {
    if (studio_.physical()) return;
    studioLight_ = studio_.light;
    studioGloss_ = studio_.gloss;
}

// Changes the controls, top_ and bottom_, but not studio_, so callers can still compare the new
// look with the old one afterwards.
void StudioPanel::showLook(const scene::Studio& s) {
    const QSignalBlocker quietLook(Look);
    Look->setCurrentIndex(static_cast<int>(s.look));
    for (QSlider* slider : {Light, Gloss, Turn, Reflection, Shadow}) {
        const QSignalBlocker quiet(slider);
        slider->setValue(*strengthOf(s, slider->objectName()));
        // The blocked signal is also what updates the label, so it is set here by hand. It takes
        // the slider's value, not the look's: a turn of 400 would read 359, the end of the
        // slider's range.
        findChild<QLabel*>(slider->objectName() + QStringLiteral("Value"))->setNum(slider->value());
    }
    const QSignalBlocker quietFinish(Finish);
    Finish->setCurrentIndex(static_cast<int>(s.finish));
    showEnvironment(s);
    const QSignalBlocker quietExposure(Exposure);
    // The box rounds to two decimals. As its signal is blocked, the rounded number does not flow
    // back: an exposure of 0.333 shows as 0.33 and stays 0.333 in the look.
    Exposure->setValue(s.exposure);
    const scene::Background& b = s.background;
    // A look without a background leaves both colours alone, so choosing "Colour" later brings
    // back the last ones.
    if (b.opaque) top_ = toQColor(b.top);
    // One colour leaves the gradient's other end as the user last had it.
    if (b.opaque && b.top != b.bottom) bottom_ = toQColor(b.bottom);
    const QSignalBlocker quietBackground(BackgroundKind);
    BackgroundKind->setCurrentIndex(!b.opaque           ? NoBackground
                                    : b.top == b.bottom ? OneColour
                                                        : Gradient);
    // Has to follow the combo box's new index, which decides which colour buttons are enabled;
    // with the signal blocked, backgroundKindChosen does not do it.
    showColours();
    const QSignalBlocker quietFrame(FrameKind);
    FrameKind->setCurrentIndex(s.frame == scene::Frame::Studio ? StudioFrame : BoxFrame);
    greyUnused(s.physical());
}

void StudioPanel::greyUnused(bool physical) {
    // Greyed, a control keeps its value: it counts again when the look it goes with comes back.
    const auto grey = [this](QWidget* control, bool used, const QString& why) {
        control->setEnabled(used);
        control->setToolTip(used ? QString() : why);
        // Only the sliders have such a label; for the other controls findChild returns null.
        if (auto* number = findChild<QLabel*>(control->objectName() + QStringLiteral("Value")))
            number->setEnabled(used);
    };
    grey(Light, !physical,
         QStringLiteral("A physical look is lit by its environment; Exposure brightens it."));
    grey(Gloss, !physical, QStringLiteral("Under a physical look a cover's sheen is its finish."));
    grey(Finish, physical,
         QStringLiteral("The studio look's sheen is Gloss; a finish goes with Photo, Catalogue "
                        "or Dark."));
    const QString lit = QStringLiteral(
        "The studio look is lit by Light; an environment goes with Photo, Catalogue or Dark.");
    // The list's type is spelled out because the controls are of different classes, from which no
    // common element type can be deduced.
    for (QWidget* control :
         std::initializer_list<QWidget*>{Environment, EnvironmentFile, Turn, Exposure})
        grey(control, physical, lit);
}

void StudioPanel::setStudio(const scene::Studio& s) {
    rememberStudioLight();
    // Runs even for an equal look, as the controls may stand differently: with "Gradient" chosen
    // and both ends the same colour, this puts the kind back to "Colour". Unlike lookChosen, it
    // takes the light and gloss as given, not the remembered ones.
    showLook(s);
    if (s == studio_) return;
    studio_ = s;
    emit changed();
}
