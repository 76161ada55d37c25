// The image files a conversion writes: one writer for each format.
#pragma once

#include "command_line.h"
#include "pixel_flow.h"

#include <cstdint>
#include <cstdio>

// width * height pixels from the reader, top row first, as a whole file of
// the format written to out; the sizes are ones the format holds. available
// is how many of the pixels the source holds: a TGA takes those there are
// before the read fails, a PNG, whose encoder holds rows as wide as the
// image, is begun only when all are there (read_failure, nothing written).
status write_image_file(image_format format, pixel_reader& pixels, std::FILE* out, std::uint32_t width,
                        std::uint32_t height, pixel_block block, std::uint64_t available);
