/*
 * Converts a whole UTF-8 text to code page 1251 or gives nothing, never a partly converted text.
 * One of two implementations is built: Windows goes through UTF-16 with a measuring and a writing
 * call for each half, other platforms make a single iconv pass.
 */
#include "sheets/Cp1251.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

#ifdef _WIN32

// Windows has no iconv; its own converters go through UTF-16, and a
// character without a 1251 form shows as the default character used.
std::optional<std::string> toCp1251(std::string_view utf8) {
    // The Windows converters report a length of 0 as an error, so an empty text is answered before
    // them.
    if (utf8.empty()) {
        return std::string();
    }
    const int inSize = static_cast<int>(utf8.size());
    const int wideSize =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inSize, nullptr, 0);
    if (wideSize <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inSize, wide.data(), wideSize);
    BOOL defaultUsed = FALSE;
    // WC_NO_BEST_FIT_CHARS keeps a character without a 1251 form from becoming a lookalike; it
    // sets defaultUsed instead, which rejects the text.
    const int outSize = WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize,
                                            nullptr, 0, nullptr, &defaultUsed);
    if (outSize <= 0 || defaultUsed) {
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(outSize), '\0');
    WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize, out.data(), outSize,
                        nullptr, &defaultUsed);
    return out;
}

#else

std::optional<std::string> toCp1251(std::string_view utf8) {
    iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Every UTF-8 sequence becomes at most one byte.
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    // Cuts off the unused tail: two Cyrillic letters take 4 bytes of UTF-8 and 2 here, so outLeft
    // is 2 and 2 bytes stay.
    out.resize(out.size() - outLeft);
    return out;
}

#endif
