#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 text in the Windows code page 1251, the code page of the text export
// file. Empty when a character has no form in that code page or the converter
// is unavailable.
std::optional<std::string> toCp1251(std::string_view utf8);
