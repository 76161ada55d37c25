// The command line: Quorvex <m32 file> [index to save]
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A whole decimal number, an optional sign then digits and nothing else,
// whose value is 0..IMAGE_SLOT_COUNT-1. Anything else is empty.
std::optional<int> parse_image_index(std::string_view text);

// At least one character before an ".m32" extension, in any case.
bool is_m32_name(std::string_view name);

// The input name with its three-letter extension replaced by "tga", so the
// output lands beside the input. name must pass is_m32_name.
std::string make_output_name(std::string_view name);
