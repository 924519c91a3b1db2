#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QChar kSeparator = QLatin1Char('/');

// The environment's character set, as the locale it asks for reports it; the process's own
// locale setting is left alone.
bool localeIsUtf8() {
    const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return false;
    const QByteArray codeset(::nl_langinfo_l(CODESET, loc));
    ::freelocale(loc);
    return codeset.compare("UTF-8", Qt::CaseInsensitive) == 0 ||
           codeset.compare("utf8", Qt::CaseInsensitive) == 0;
}

// The account's home folder from the password database, for a process started without HOME.
QString homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    return QFile::decodeName(found->pw_dir);
}

} // namespace

void CreateFolder(const QString& path) {
    ::mkdir(QFile::encodeName(path).constData(), 0777); // the outcome is not examined
}

// On a fresh account the roaming folder itself may be missing; as the XDG rules ask, it and any
// missing folder above it are made private to the user. Existing folders keep their modes.
void CreateRoamingBase(const QString& base) {
    if (base.isEmpty() || QFileInfo(base).isDir()) return;
    const QString parent = QFileInfo(base).path();
    if (parent != base) CreateRoamingBase(parent);
    ::mkdir(QFile::encodeName(base).constData(), 0700);
}

bool IsFolderWritable(const QString& folder) {
    QString probe = folder;
    if (!probe.endsWith(kSeparator)) probe += kSeparator;
    probe += QStringLiteral("chk.tmp");
    const QByteArray path = QFile::encodeName(probe);

    // A "chk.tmp" whose mode allows no writing is read-only for every user, root included, and
    // is left alone. A link of that name is not followed: the probe must never empty the file
    // it leads to.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
        return false;
    }
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    static const char bom[] = {'\xEF', '\xBB', '\xBF'};
    const bool written = !localeIsUtf8() || ::write(fd, bom, sizeof bom) == sizeof bom;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.constData());
        return false;
    }
    ::unlink(path.constData()); // a probe that stays behind does not change the verdict
    return true;
}

QString roamingAppDataFolder() {
    // Only absolute paths count, as the XDG base directory rules say.
    const QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!config.isEmpty() && QDir::isAbsolutePath(config)) return QDir::cleanPath(config);
    QString home = QFile::decodeName(qgetenv("HOME"));
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) home = homeFromPasswordDatabase();
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QStringLiteral("/.config"));
    return {};
}
