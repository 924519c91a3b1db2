#include "GrowingMessage.h"

#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <algorithm>

void showGrowingMessage(QWidget* window, QLabel* label, const QString& text, int& heightBefore) {
    if (text == label->text()) return;
    label->setText(text);
    // A window's layout gives a word-wrapped label no more than its minimum height, however
    // many lines it needs at the width it has: the label claims its lines as its minimum, so
    // that the window grows to show all of them, and gives the room back once it is empty.
    const int before = window->height();
    label->setMinimumHeight(text.isEmpty() ? 0 : label->heightForWidth(label->width()));
    window->layout()->activate();
    if (text.isEmpty()) {
        if (heightBefore > 0)
            window->resize(window->width(), std::max(heightBefore, window->minimumHeight()));
        heightBefore = 0;
    } else if (heightBefore == 0 && window->height() > before) {
        heightBefore = before;
    }
}
