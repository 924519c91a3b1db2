#pragma once

#include <string>
#include <vector>

// Top-level X windows of the test display, seen from outside the program as a window manager
// would see them. Kept apart from Qt because Xlib's macros clash with Qt's names.
std::vector<unsigned long> findWindowsTitled(const std::string& title);

// Asks a window to close as the title bar's close button would (WM_DELETE_WINDOW).
void requestClose(unsigned long window);
