// The image files a conversion writes: one writer for each format, and
// whether the format holds an image.
#pragma once

#include "m32/m32_header.h"
#include "pixels/pixel_flow.h"
#include "runs/conversion_request.h"

#include <cstdint>
#include <cstdio>

// width * height pixels from the reader, top row first, as a whole file of
// the format written to out; the sizes are ones the format holds. available
// is how many of the pixels the source holds: a TGA takes those there are
// before the read fails, a PNG, whose encoder holds rows as wide as the
// image, is begun only when all are there (read_failure, nothing written).
// on_one_thread: a PNG is compressed on the caller's thread alone.
status write_image_file(image_format format, pixel_reader& pixels, std::FILE* out, std::uint32_t width,
                        std::uint32_t height, pixel_block block, std::uint64_t available, bool on_one_thread);

// Whether the slot's image can be written in the format and its pixels
// reached: too_large_for_tga for a side past TGA's 16 bits,
// too_large_for_png for one past PNG's (a width past 2^30 - 1, a height past
// 2^31 - 1), seek_failure for an offset past a
// signed 32-bit file position.
status check_converted_slot(const image_slot& slot, image_format format);
