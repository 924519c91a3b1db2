#pragma once

#include "Product.h"
#include "Shot.h"

#include <QColor>
#include <QDoubleSpinBox>
#include <QWidget>

#include <functional>
#include <optional>

class ImageView;
class QComboBox;
class QLabel;
class QPushButton;

// A proportion of the box: any positive number in any one unit, shown in its shortest form
// ("9", "5.864582", "0.75"), its arrows stepping by a tenth or so of its size. Typed text takes
// effect on Enter or focus-out, so a number half typed never reaches the view.
class ProportionBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit ProportionBox(QWidget* parent = nullptr);

    void stepBy(int steps) override;

signals:
    // Text that is no number at all (nothing, a lone point) was taken back to the number shown.
    void unreadable() const;
    // An arrow step has been taken, with no editingFinished to follow it.
    void stepped();

protected:
    QString textFromValue(double value) const override;
    void fixup(QString& input) const override;
};

// The "Box" tool window: what the product is (any shape the command line makes), its proportions
// (a shape sold in one size comes in it, as the command line's does), how the spine
// picture dresses the walls, the colours of walls without a picture and of the pages, and the
// back picture, and the buttons that save and load a settings file, which holds the product as
// well as the studio look. It holds the product its controls show, exact to the last digit even
// where a spin box shows fewer; changed() follows every real change of it, once per user action.
// The back picture and the settings file are the main window's: the panel offers the buttons.
// The spine fit follows the product as the command line's does (engine::followProduct) until the
// user chooses one. A control that would change nothing in the product shown is greyed and keeps
// the user's choice for when it counts again, so that the product never holds a combination the
// command line refuses.
class BoxPanel : public QWidget {
    Q_OBJECT
public:
    // spineFitGiven: the product's spine fit is the user's own (Shot::spineFitGiven); cover: a
    // full cover is on the product, whose spine lies on its spine wall.
    BoxPanel(const engine::Proportions& proportions, const scene::Product& product,
             bool spineFitGiven, bool cover, QWidget* parent = nullptr);
    // Its fields let go of it first: as the window goes, a field losing its focus would still
    // tell a panel that is no longer one.
    ~BoxPanel() override;

    const engine::Proportions& proportions() const { return proportions_; }
    // The product the controls make; ownBack is not theirs and stays false.
    const scene::Product& product() const { return product_; }
    // Whether the product's spine fit is the one the user (or a settings file) chose rather than
    // its product's own.
    bool spineFitGiven() const;

    // Moves the controls to these values without a changed(): the caller applies them itself.
    void setProduct(const engine::Proportions& proportions, const scene::Product& product,
                    bool spineFitGiven, bool cover);
    // Takes proportions as the user would (the "From pictures" button): checked, then shown,
    // then changed(). Throws engine::ShotError, changing nothing, for proportions that cannot
    // be drawn.
    void setProportions(const engine::Proportions& proportions);
    // The back picture's preview; a null picture: the back shows the front picture.
    void showBack(const QImage& preview);
    // The colour the walls are drawn in under "Auto" (the spine picture's average), for the
    // wall swatch to show.
    void showAutoWall(const QColor& colour);

    // Asks for a colour, starting from the one given; an invalid colour when the user cancels.
    // Tests put their colours in here instead of driving the dialog.
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)>
        chooseColour;

    QComboBox* ShapeKind; // every shape, as kShapeChoices lists them
    ProportionBox* BoxWidth;
    ProportionBox* BoxHeight;
    ProportionBox* BoxDepth;
    QPushButton* FromPictures;
    QLabel* ProportionsMessage; // why the last proportion typed was refused
    QComboBox* SpineFit;        // around, wall
    QComboBox* SpineSide;       // left, right
    QComboBox* WallKind;        // auto, colour
    QPushButton* WallColour;
    QPushButton* PagesColour;
    QPushButton* LoadBack;
    QPushButton* SameAsFront;
    ImageView* BackPreview;
    QPushButton* SaveSettings;
    QPushButton* LoadSettings;

signals:
    void changed();

private:
    ProportionBox* addProportion(const char* name, const QString& accessibleName);
    // The proportions held with the one the box gives set to value.
    engine::Proportions withValue(ProportionBox* box, double value) const;
    // Why those proportions make no box; empty text when they make one.
    QString refusal(ProportionBox* box, double value) const;
    void proportionTyped(ProportionBox* box, double value);
    void proportionConfirmed(ProportionBox* box);
    // Says why the proportion typed was refused; empty text takes the message away.
    void showMessage(const QString& text);
    void showProportions();
    void showControls();
    // The controls' choices from a product that the window holds.
    void takeChoices(const engine::Proportions& proportions, const scene::Product& product,
                     bool spineFitGiven, bool cover);
    // Whether the product takes a spine fit of its own, whatever the user chose: every shape but
    // the box has its spine picture where it is made to lie, on the spine wall, as a full
    // cover's does.
    bool ownFit() const;
    // The product the choices make: the spine fit the user's where the product takes one, else
    // the product's own; the spine's side and the wall colour only where the spine picture has a
    // wall of its own, the spine's side and the page colour only where the product has them.
    scene::Product dressed() const;
    // The product dressed anew after a choice; changed() when it or the proportions differ from
    // before (copies: both are changed over).
    void choiceMade(scene::Product before, engine::Proportions was);
    void choiceMade(scene::Product before) { choiceMade(before, proportions_); }
    void pickWallColour();
    void pickPagesColour();

    engine::Proportions proportions_;
    // The proportions the user gave last (typed, from the pictures, from a file), which a shape
    // without one size of its own takes: a shape's own size is not the user's.
    engine::Proportions given_;
    scene::Product product_;
    std::optional<scene::SpineFit> fitChosen_; // none: the product's own
    scene::SpineSide spineChosen_ = scene::SpineSide::Left;
    bool wallChosen_ = false; // "Colour"
    // The page colour chosen, kept while the product has no pages.
    scene::Colour pages_ = scene::kPagesColour;
    bool cover_ = false;
    QColor wall_{128, 128, 128};     // the colour "Colour" gives the walls, kept while "Auto"
    QColor autoWall_{128, 128, 128}; // the colour "Auto" gives them
    // The commit under way refused what was typed: its own editingFinished keeps the message.
    // A refused arrow step has none to follow it, and drops it at once.
    bool refusing_ = false;
    // The window's height before it grew to show the message whole; 0 while it has not grown.
    int heightBeforeMessage_ = 0;
};
