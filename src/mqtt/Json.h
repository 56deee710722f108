#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// JSON as the messages carry it: keys in the order set, and floats kept as
// floats, so that a number is written as the shortest text of the float
// itself and not of a double near it.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, int64_t,
                                  uint64_t, float>;
