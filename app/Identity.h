#pragma once

#include <QString>

#include <string_view>

// The product's identity texts, empty until the main window's creation sets them.
extern QString CompanyName;
extern QString ProductName;
extern QString AppVersion;
extern QString AppTitle;

// "major.minor" of the version the executable was built with, or empty text when the build
// carries no version.
QString GetAppVersion();

// "major.minor" of a dotted four-part file version ("2.10.3.4" gives "2.10"); empty text when
// the text is not such a version.
QString versionText(std::string_view fileVersion);
