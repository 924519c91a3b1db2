#include "InstanceMarker.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString markerPath(const QString& name) {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::tempPath();
    return dir + QLatin1Char('/') + name;
}

int openMarker(const QString& name) {
    // O_NOFOLLOW: in a shared temp folder someone else's link must not redirect us.
    return ::open(QFile::encodeName(markerPath(name)).constData(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

void CreateInstanceMarker(const QString& name) {
    const int fd = openMarker(name);
    if (fd < 0) return;
    // Shared, so every instance holds it at once; the descriptor stays open until exit.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) ::close(fd);
}

bool InstanceMarkerHeld(const QString& name) {
    const int fd = openMarker(name);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}
