#pragma once

#include <QSpinBox>

// A whole-number box over 0..100. Values from code are limited and rounded half to even;
// changed() fires exactly when the shown number changes, inside the assignment. Typed text
// takes effect on Enter or focus-out, accepts only "0123456789-+", and Escape restores it.
class SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);

    void setValueF(double v);

signals:
    void changed();

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void keyPressEvent(QKeyEvent* event) override;
};
