/*
 * Brings typed text, doubles set from code and key presses to one int value: validate() screens
 * the text as it is typed, valueFromText() limits the finished number, and valueChanged is passed
 * on as changed().
 */
#include "SpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(0, 100);
    // Without this each keystroke would change the value and fire changed().
    setKeyboardTracking(false);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::IBeamCursor);
    connect(this, &QSpinBox::valueChanged, this, &SpinBox::changed);
}

// Limiting comes first so that a huge double still fits the cast; 12.5 gives 12, 13.5 gives 14.
void SpinBox::setValueF(double v) {
    v = std::clamp(v, static_cast<double>(minimum()), static_cast<double>(maximum()));
    // nearbyint rounds halves to even in the default rounding mode.
    setValue(static_cast<int>(std::nearbyint(v)));
}

QValidator::State SpinBox::validate(QString& text, int&) const {
    for (QChar c : text) {
        if (!QStringLiteral("0123456789-+").contains(c)) return QValidator::Invalid;
    }
    bool ok = false;
    text.toInt(&ok);
    // Out-of-range numbers are accepted here and limited when they take effect.
    return ok ? QValidator::Acceptable : QValidator::Intermediate;
}

// "150" gives 100; a lone "-" keeps the current value.
int SpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok) return value();
    return static_cast<int>(std::clamp<long long>(v, minimum(), maximum()));
}

void SpinBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        lineEdit()->setText(textFromValue(value()));
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}
