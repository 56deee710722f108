#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "recording/SystemFailure.h"

// The last sequence number of a device's journal that the broker has
// acknowledged, kept beside the journal as <folder>/<key>.acked: one line,
// the number in decimal. It is replaced whole (a new file, synced, renamed
// over the old one, the folder synced), so a crash leaves the old number or
// the new one, never a mix.

// <folder>/<key>.acked
std::string ackedSequencePath(const std::string& folder, const std::string& key);

// Nothing when no sample of the device was acknowledged yet (no file), or
// when the file does not hold a number.
std::optional<uint64_t> readAckedSequence(const std::string& path);

// Fails with errno and the path when it could not be stored; the old number
// is then still there.
Failable<void> writeAckedSequence(const std::string& path, uint64_t sequence);
