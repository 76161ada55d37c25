// PNG output: colour type 6 (RGBA), 8 bits a sample, not interlaced, the
// image's RGBA bytes exactly, the first row at the top. Rows are filtered as
// they come and compressed on several threads, a strip at a time (see
// parallel_deflate.h), so that a few MiB are held at any size; the file is
// the same on any machine.
#pragma once

#include "pixels/pixel_flow.h"

#include <cstdint>
#include <cstdio>

// width * height pixels from the reader, top row first, as a whole PNG file
// written to out; stops at the first failure. on_one_thread: compressed on
// the caller's thread alone, as where other images take the other cores;
// the file is the same.
status write_png_image(pixel_reader& pixels, std::FILE* out, std::uint32_t width, std::uint32_t height,
                       pixel_block block, bool on_one_thread = false);
