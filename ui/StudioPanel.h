#pragma once

#include "Studio.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The "Studio" tool window: the studio look of the view (light, gloss, reflection, shadow,
// background, frame) and the buttons that save and load a settings file. It holds the look the
// controls show; changed() follows every real change of it, once per user action.
class StudioPanel : public QWidget {
    Q_OBJECT
public:
    explicit StudioPanel(const scene::Studio& start, QWidget* parent = nullptr);

    const scene::Studio& studio() const { return studio_; }
    // Moves the controls to the look as a user would, strengths first, then the background, then
    // the frame, so that the frame given wins over the one turning a strength on would choose.
    // Whether the user has chosen the frame stays as it was.
    void setStudio(const scene::Studio& studio);

    // Asks for a colour, starting from the one given; an invalid colour when the user cancels.
    // Tests put their colours in here instead of driving the dialog.
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)>
        chooseColour;

    QSlider* Light;
    QSlider* Gloss;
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
    QSlider* addStrength(class QFormLayout* form, const QString& caption, const char* name);
    void strengthMoved(QSlider* slider, int value);
    void backgroundKindChosen(int index);
    void pickColour(bool top);
    void showColours();
    void frameChosen(int index);
    scene::Background backgroundOfControls() const;

    scene::Studio studio_;
    QColor top_{255, 255, 255};
    QColor bottom_{160, 160, 160};
    bool userChoseFrame_ = false;
};
