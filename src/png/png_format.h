// What the PNG reader and writer share of the format: the eight bytes every
// PNG file starts with, and the largest sizes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t PNG_SIGNATURE_SIZE = 8;
inline constexpr unsigned char PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG's height is at most 2^31 - 1; a row, 4 bytes a pixel and its filter
// byte, at most 2^32 - 1 bytes, as the PNG library writes it.
constexpr std::uint32_t PNG_MAX_HEIGHT = 0x7FFFFFFF;
constexpr std::uint32_t PNG_MAX_WIDTH = 0x3FFFFFFF;
