/*
 * Decides when a device's identity is read, with one state per address and rate. polled() says
 * when to start and marks the read as running, read() ends it, and while it runs no second one is
 * asked for.
 */
#include "line/IdentityWatch.h"

#include <algorithm>

bool IdentityWatch::polled(PolledDevice device, bool answered, Clock::time_point now) {
    const auto found = devices_.find(keyOf(device));
    if (found == devices_.end()) {
        // A device that has not answered yet gets no entry, so its first answer starts a read at
        // once.
        if (!answered) {
            return false;
        }
        State& state = devices_[keyOf(device)];
        state.reading = true;
        state.lastTry = now;
        return true;
    }
    State& state = found->second;
    if (state.known || state.reading) {
        return false;
    }
    if (!answered) {
        state.silentSince = true;
        return false;
    }
    // One failure waits 10 s, two 20 s, three 40 s; the seventh would give 640 s and is held to
    // 600 s. The limit of 16 keeps the shift in range however long the failures go on.
    const int doublings = std::min(state.failures - 1, 16);
    const auto backedOff =
        std::min<Clock::duration>(kFirstRetry * (1 << std::max(doublings, 0)), kLongestRetry);
    const auto wait = state.silentSince ? Clock::duration(kAfterSilence) : backedOff;
    if (now - state.lastTry < wait) {
        return false;
    }
    state.reading = true;
    state.silentSince = false;
    state.lastTry = now;
    return true;
}

// Makes the entry when there is none, so the next poll does not start a read of its own.
void IdentityWatch::reading(PolledDevice device) {
    State& state = devices_[keyOf(device)];
    state.reading = true;
}

void IdentityWatch::read(PolledDevice device, bool known, Clock::time_point now) {
    const auto found = devices_.find(keyOf(device));
    // Forgotten meanwhile: a read of an earlier port.
    if (found == devices_.end() || !found->second.reading) {
        return;
    }
    State& state = found->second;
    state.reading = false;
    state.lastTry = now;
    state.known = known;
    state.failures = known ? 0 : state.failures + 1;
}

bool IdentityWatch::known(PolledDevice device) const {
    const auto found = devices_.find(keyOf(device));
    return found != devices_.end() && found->second.known;
}
