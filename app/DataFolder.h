#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// Where the program's writable data lives, with a trailing separator; empty until start-up
// chooses it.
extern QString DataFolder;

// An INI settings file. Binding it records the path and nothing else: the file is neither read
// nor created until the store is first used.
class IniFile {
public:
    explicit IniFile(QString path) : path_(std::move(path)) {}
    const QString& fileName() const { return path_; }
    QSettings& store() {
        if (!store_) store_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
        return *store_;
    }

private:
    QString path_;
    std::unique_ptr<QSettings> store_;
};

// The settings store, "settings.ini" in DataFolder. It holds no keys and nothing uses it yet,
// so no such file ever appears.
extern std::unique_ptr<IniFile> Settings;

// True when a file can be created anew and written in the folder (given with or without its
// trailing separator). Probes with "chk.tmp", which it deletes again; reports and throws nothing.
bool IsFolderWritable(const QString& folder);

// The user's roaming application-data folder without a trailing separator: on Linux
// $XDG_CONFIG_HOME, else ~/.config, the home taken from $HOME or else from the password
// database; on Windows what SHGetFolderPathW answers for CSIDL_APPDATA. Empty text when none of
// these can be had.
QString roamingAppDataFolder();

// Creates one folder level; the outcome is not examined.
void CreateFolder(const QString& path);
// Creates the roaming folder itself where a fresh account lacks it (on Linux; Windows always
// has it).
void CreateRoamingBase(const QString& base);

// Chooses DataFolder and opens Settings: the program folder (given with its trailing
// separator) when it is writable, else CompanyName/ProductName under the roaming application-data
// folder, created one level at a time after the roaming folder itself (mode 0700) where missing.
void ChooseDataFolder(const QString& programFolder);
