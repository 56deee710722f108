/*
 * Keeps two mirrored maps, owner to key and key to owner, which claim() and release() change
 * together. claim() returns the key an owner already has while it still suits the serial number;
 * otherwise it drops that key and takes the plain one, or the distinct one when the plain is held.
 * The first claimant therefore decides who gets the plain key.
 */
#include "recording/DeviceKeys.h"

#include "recording/DeviceJournals.h"

namespace {

// Letters and digits stay; any other byte (a '-', a Cyrillic letter) becomes
// "_XX", so two names never give one part.
std::string keyPart(const std::string& name) {
    static const char* const hex = "0123456789ABCDEF";
    std::string part;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            part += c;
        } else {
            part += '_';
            // High half first: '-' (0x2D) gives "_2D". '_' itself is escaped too, to "_5F", so an
            // escape cannot be mistaken for plain text.
            part += hex[b >> 4];
            part += hex[b & 15];
        }
    }
    return part;
}

}  // namespace

std::string DeviceKeys::distinctKey(const std::string& plain, const Owner& owner) {
    std::string key = plain;
    if (!owner.line.empty()) {
        // Appended in two steps: "-" + a temporary trips GCC 12's -Wrestrict.
        key += '-';
        key += keyPart(owner.line);
    }
    key += "-a" + std::to_string(owner.address);
    if (owner.rate != 0) {
        key += "-r" + std::to_string(owner.rate);
    }
    return key;
}

DeviceKeys::Claim DeviceKeys::claim(const Owner& owner, std::optional<uint16_t> serial) {
    Claim result;
    result.plain = journalKey(serial, owner.address);
    const auto held = keys_.find(owner);
    if (held != keys_.end()) {
        // A distinct key stays good even after the plain one falls free, so a device does not
        // change keys midway.
        if (held->second == result.plain || held->second == distinctKey(result.plain, owner)) {
            result.key = held->second;
            return result;
        }
        // Without this the old key would stay in holders_ with no owner pointing to it, and
        // release() could not free it.
        release(owner);
    }
    const auto holder = holders_.find(result.plain);
    if (holder == holders_.end()) {
        result.key = result.plain;
    } else {
        result.key = distinctKey(result.plain, owner);
        result.clash = true;
        result.holder = holder->second;
    }
    holders_[result.key] = owner;
    keys_[owner] = result.key;
    return result;
}

void DeviceKeys::release(const Owner& owner) {
    const auto held = keys_.find(owner);
    if (held == keys_.end()) {
        return;
    }
    // Goes first, as the key's text lives in the keys_ entry erased next.
    holders_.erase(held->second);
    keys_.erase(held);
}
