#include "Identity.h"

// Linux executables carry no version block: the version is the one the build was made with.
QString GetAppVersion() {
#ifdef VELTRANO_FILE_VERSION
    return versionText(VELTRANO_FILE_VERSION);
#else
    return {};
#endif
}
