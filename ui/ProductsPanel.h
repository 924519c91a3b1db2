#pragma once

#include "Arrangement.h"
#include "Product.h"
#include "Shot.h"

#include <QDoubleSpinBox>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// A gap or an angle of the arrangement, or "Auto" (the layout's own) at the bottom of its range:
// below the lowest value the arrangement takes.
class ArrangementBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    ArrangementBox(double lowest, double highest, const QString& suffix, QWidget* parent = nullptr);

    std::optional<double> number() const;
    void showNumber(std::optional<double> value);

private:
    double lowest_;
};

// The "Products" tool window: the products of a scene, which the view shows in place of its one
// box, in their order, the pictures, shape and size of the one chosen, and how they stand
// together. It shows the set the main window holds and says what the user asks of it; the set,
// its pictures and the checks are the main window's, as the Box window's back picture is.
class ProductsPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProductsPanel(QWidget* parent = nullptr);
    // Its fields let go of it first, as the Box window's do.
    ~ProductsPanel() override;

    // Shows the set's products, with the one at chosen (-1: none) chosen, and its arrangement;
    // dimensions holds each product's size as the user typed it. Emits nothing, and leaves the
    // message as it is.
    void showSet(const engine::Shot& set, const QStringList& dimensions, int chosen);
    // The chosen product's place in the list; -1 when there is none.
    int chosen() const;
    // Says why the last value typed or chosen was refused; empty text takes the message away.
    void showMessage(const QString& text);

    QListWidget* ProductList;
    QPushButton* AddProduct;
    QPushButton* RemoveProduct;
    QPushButton* MoveUp;
    QPushButton* MoveDown;
    QLabel* FrontName;
    QLabel* SpineName;
    QLabel* BackName;
    QPushButton* LoadFront;
    QPushButton* LoadSpine;
    QPushButton* LoadBack;
    QPushButton* LoadCover;
    QComboBox* ShapeKind; // every shape, as kShapeChoices lists them
    QLineEdit* Dimensions;
    QLabel* Message;       // why the last value was refused
    QComboBox* LayoutKind; // row, fan, stack, slipcase, leaning
    ArrangementBox* Gap;
    ArrangementBox* Angle;

signals:
    void shapeChosen(scene::Shape shape);
    // Text typed and confirmed (Enter, or leaving the field) that differs from the size shown.
    void dimensionsEntered(const QString& text);
    void arrangementChosen(const scene::Arrangement& arrangement);

private:
    void showProduct();
    void arrangementEdited();

    engine::Shot set_;
    QStringList dimensions_;
    // The window's height before it grew to show the message whole; 0 while it has not grown.
    int heightBeforeMessage_ = 0;
};
