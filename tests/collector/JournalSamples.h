#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recording/DeviceJournals.h"
#include "recording/JournalIo.h"
#include "recording/JournalRecovery.h"

// Every sample a journal of `folder` holds for `key`, oldest first; none
// when there is no such journal.
inline std::vector<JournalSample> journalOf(const std::string& folder, const std::string& key) {
    const auto source = openJournalForReading(journalPath(folder, key));
    std::vector<JournalSample> samples;
    if (source) {
        recoverJournal(**source, HISTORY_CAPACITY,
                       [&samples](const JournalSample& s) { samples.push_back(s); });
    }
    return samples;
}
