#pragma once

#include <string>

#include "recording/DeviceJournals.h"

// The program's name as the window gives it to Qt, which names its data
// folder after it (there is no organization name): the window's journals
// live there, and vornctl reads them from there.
inline constexpr char kProgramName[] = "Датчик Ворн";

// The window's journals' folder.
inline std::string windowJournalFolder() {
    return journalFolderOf(kProgramName);
}

// The status bar's words for what the journals tell: short enough for the
// narrow window.
std::string JournalNoticeText(const JournalNotice& notice);
