#pragma once

#include <QString>

// Hands a web address to the desktop's handler for web addresses. Always answers true; what
// happens to the address is the desktop's matter.
bool OpenUrl(const QString& address);
