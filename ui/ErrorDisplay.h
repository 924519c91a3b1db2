#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The text the "Error" box shows for a failure: the message of the innermost exception, with a
// full stop added when its last character's code is above that of ".".
QString errorBoxText(const std::exception& e);

// Shows a failure that left a handler: a critical box titled "Error" with one OK button. The
// program then goes on.
void showErrorBox(QWidget* parent, const std::exception& e);

// Wraps a handler (called without arguments; a signal's arguments are dropped) so that a failure
// inside it reaches the "Error" box instead of passing through Qt, which must never see an
// exception.
template <typename Handler> auto reportingFailures(QWidget* parent, Handler handler) {
    return [parent, handler = std::move(handler)](auto&&...) {
        try {
            handler();
        } catch (const std::exception& e) {
            showErrorBox(parent, e);
        }
    };
}
