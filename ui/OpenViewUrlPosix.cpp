#include "OpenViewUrl.h"

#include <QDesktopServices>
#include <QUrl>

bool OpenUrl(const QString& address) {
    // StrictMode: the address is our own constant, never text a user typed.
    QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
    return true;
}
