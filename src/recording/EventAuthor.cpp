/*
 * Stamps an event with its kind, program, time, account and computer. authoredEvent() asks
 * currentEventAuthor() afresh on each call and moves both names into the event. On Windows the
 * names arrive as UTF-16 and go through utf8(); elsewhere the system's bytes are taken as they
 * are. A lookup that fails leaves its name empty and reports nothing.
 */
#include "recording/EventAuthor.h"

#include <chrono>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text, DWORD length) {
    // WideCharToMultiByte fails on a length of 0, so empty text is answered here.
    if (length == 0) {
        return {};
    }
    // With no output buffer the call only returns the size in bytes; no terminator is counted, as
    // the length is explicit.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr,
                        nullptr);
    return out;
}
#endif

}  // namespace

EventAuthor currentEventAuthor() {
    EventAuthor author;
#ifdef _WIN32
    wchar_t name[256];
    DWORD length = 256;
    if (GetUserNameW(name, &length) && length > 0) {
        author.user = utf8(name, length - 1);  // the count includes the terminator
    }
    // GetUserNameW has overwritten the length, so the buffer size is set again.
    length = 256;
    if (GetComputerNameW(name, &length)) {
        // Unlike GetUserNameW, this count leaves the terminator out.
        author.computer = utf8(name, length);
    }
#else
    // The account, not $USER: a shell may set that to anything.
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name) {
        author.user = entry->pw_name;
    } else if (const char* user = std::getenv("USER")) {
        author.user = user;
    }
    // Zero-filled, with the last byte withheld from gethostname, so even a cut name ends in NUL.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        author.computer = host;
    }
#endif
    return author;
}

DeviceEvent authoredEvent(DeviceEventKind kind, const std::string& program) {
    DeviceEvent event;
    event.kind = kind;
    event.program = program;
    event.utcMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    EventAuthor author = currentEventAuthor();
    event.user = std::move(author.user);
    event.computer = std::move(author.computer);
    return event;
}
