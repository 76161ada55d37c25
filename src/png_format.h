// What the PNG reader and writer share of the format: the eight bytes every
// PNG file starts with.
#pragma once

#include <cstddef>

constexpr std::size_t PNG_SIGNATURE_SIZE = 8;
inline constexpr unsigned char PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
