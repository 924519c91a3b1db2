/*
 * Gives a test its own temporary folder, resolving names to paths inside it; the folder and its
 * contents are deleted when the object is destroyed.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

// A scratch folder per test with a few helpers for files in it.
class TempDir {
public:
    // An empty name gives the folder itself.
    QString path(const QString& name) const { return dir_.filePath(name); }
    std::string str(const QString& name) const { return path(name).toStdString(); }

    // Replaces the contents of an existing file; f closes, flushing the bytes, on return.
    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QStringList entries() const {
        // Hidden and system entries are listed too, so a check that the folder is empty sees them.
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir dir_;
};
