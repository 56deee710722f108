/*
 * Writes each event to the log's descriptor as text, with the newline joined on first so that one
 * write() normally carries the whole line.
 */
#include "sim/SimLog.h"

#include <unistd.h>

#include <cerrno>

void SimLog::line(std::string_view text) const {
    std::string out(text);
    out += '\n';
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the log is gone; the line keeps working without it
        }
        // After a short write the next round sends the rest.
        done += static_cast<size_t>(n);
    }
}

void SimLog::bytes(std::string_view tag, std::span<const uint8_t> data) const {
    std::string text(tag);
    if (!data.empty()) {
        text += ' ';
        text += toHex(data);
    }
    line(text);
}

std::string toHex(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 3);
    for (uint8_t b : data) {
        if (!text.empty()) {
            text += ' ';
        }
        // High half first: 0xF1 gives F, then 1.
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}
