#pragma once

#include "Studio.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QDoubleSpinBox;
class QPushButton;
class QSlider;

// The "Studio" tool window: the look of the view (the studio look's light and gloss or a
// physical look's finish and environment; reflection, shadow, background, frame) and the buttons
// that save and load a settings file. It holds the look the controls show, exact to the last
// digit even where the exposure box shows fewer; changed() follows every real change of it, once
// per user action.
class StudioPanel : public QWidget {
    Q_OBJECT
public:
    explicit StudioPanel(const scene::Studio& start, QWidget* parent = nullptr);

    const scene::Studio& studio() const { return studio_; }
    // Shows the look given, as it is: the frame given wins over the one turning a strength on
    // would choose, and whether the user has chosen the frame stays as it was.
    void setStudio(const scene::Studio& studio);
    // The user's own HDR environment, read by the window and given to its renderer, in place of
    // the built-in one; choosing a built-in one again drops it.
    void setEnvironmentFile(const std::string& path);

    // Asks for a colour, starting from the one given; an invalid colour when the user cancels.
    // Tests put their colours in here instead of driving the dialog.
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)>
        chooseColour;

    QComboBox* Look; // studio, photo, catalogue, dark
    QSlider* Light;
    QSlider* Gloss;
    QComboBox* Finish; // matte, satin, gloss, soft-touch, metallic
    // softbox, window, overcast, tent; then, while one lights the look, the environment file's
    // name
    QComboBox* Environment;
    // Asks for an HDR environment of the user's; the window, which reads it, answers the click.
    QPushButton* EnvironmentFile;
    QSlider* Turn;            // the environment's, in degrees
    QDoubleSpinBox* Exposure; // stops
    QSlider* Reflection;
    QSlider* Shadow;
    QComboBox* BackgroundKind; // none, colour, gradient
    QPushButton* TopColour;
    QPushButton* BottomColour;
    QComboBox* FrameKind; // box, studio
    QPushButton* SaveSettings;
    QPushButton* LoadSettings;

signals:
    void changed();

private:
    QSlider* addStrength(class QFormLayout* form, const QString& caption, const char* name,
                         int highest = 100);
    QComboBox* addChoice(QFormLayout* form, const QString& caption, const char* name,
                         const QStringList& entries);
    void strengthMoved(QSlider* slider, int value);
    void lookChosen(int index);
    template <typename T> void edit(T scene::Studio::*field, T value) {
        if (studio_.*field == value) return;
        studio_.*field = value;
        emit changed();
    }
    void showLook(const scene::Studio& studio);
    void environmentChosen(int index);
    void showEnvironment(const scene::Studio& studio);
    void greyUnused(bool physical);
    void rememberStudioLight();
    void backgroundKindChosen(int index);
    void pickColour(bool top);
    void showColours();
    void frameChosen(int index);
    scene::Background backgroundOfControls() const;

    scene::Studio studio_;
    QColor top_{255, 255, 255};
    QColor bottom_{160, 160, 160};
    bool userChoseFrame_ = false;
    // The studio look's light and gloss as the user left them, back when they choose it again.
    int studioLight_ = 0;
    int studioGloss_ = 0;
};
