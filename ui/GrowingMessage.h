#pragma once

class QLabel;
class QString;
class QWidget;

// Shows text in a word-wrapped label of a tool window, the window growing to show all of its
// lines and giving the room back once the text is empty. heightBefore keeps the window's height
// from before the message (0 while none is shown).
void showGrowingMessage(QWidget* window, QLabel* label, const QString& text, int& heightBefore);
