#include "sheets/WorkbookDriver.h"

std::string installedDrivers() {
    std::string list(kWorkbookDriverName);
    list += '\0';
    list += '\0';
    return list;
}
