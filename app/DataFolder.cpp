#include "DataFolder.h"

#include "Identity.h"

#include <QDir>

QString DataFolder;
std::unique_ptr<IniFile> Settings;

void ChooseDataFolder(const QString& programFolder) {
    const QChar sep = QDir::separator();
    // The folder without its separator, except where that names something else: "/" and "C:\"
    // stay whole ("C:" is the current folder of drive C).
    QString bare = programFolder;
    if (bare.size() > 1 && bare.endsWith(sep) && bare[bare.size() - 2] != QLatin1Char(':'))
        bare.chop(1);
    if (IsFolderWritable(bare)) {
        DataFolder = programFolder;
    } else {
        // The roaming folder is asked for afresh for each path.
        CreateRoamingBase(roamingAppDataFolder());
        CreateFolder(roamingAppDataFolder() + sep + CompanyName);
        CreateFolder(roamingAppDataFolder() + sep + CompanyName + sep + ProductName);
        DataFolder = roamingAppDataFolder() + sep + CompanyName + sep + ProductName + sep;
    }
    Settings = std::make_unique<IniFile>(DataFolder + QStringLiteral("settings.ini"));
}
