// TGA pixels of the stored forms that take most of a reader's time, widened
// to RGBA: 24-bit B G R and 8-bit grey, and runs of one pixel. Each has a
// vector kernel where the processor has one (x86-64) and the plain kernel it
// is tested against, which is all there is elsewhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// count pixels stored as B G R at from, as R G B 255 at to. from lies apart
// from to's count * 4 bytes, or at to + count, so that the pixels are
// widened forward in place.
void widen_bgr(const unsigned char* from, std::size_t count, unsigned char* to);

// Pixels first .. count - 1 one at a time: what the vector kernels are
// tested against, and what they do at their ends and on a few pixels. Each
// pixel's bytes are all read before its RGBA is stored, which in place
// reaches into them at the last pixels.
inline void widen_bgr_plain(const unsigned char* from, std::size_t count, unsigned char* to, std::size_t first = 0)
{
    for (std::size_t i = first; i < count; ++i) {
        const unsigned char blue = from[3 * i], green = from[3 * i + 1], red = from[3 * i + 2];
        unsigned char* const pixel = to + 4 * i;
        pixel[0] = red;
        pixel[1] = green;
        pixel[2] = blue;
        pixel[3] = 255;
    }
}

// count pixels stored as one grey byte Y at from, as Y Y Y 255 at to. from
// lies apart from to's bytes, or at to + 3 * count.
void widen_grey(const unsigned char* from, std::size_t count, unsigned char* to);

inline void widen_grey_plain(const unsigned char* from, std::size_t count, unsigned char* to, std::size_t first = 0)
{
    for (std::size_t i = first; i < count; ++i) {
        const unsigned char grey = from[i];
        unsigned char* const pixel = to + 4 * i;
        pixel[0] = pixel[1] = pixel[2] = grey;
        pixel[3] = 255;
    }
}

// A pixel's R G B A bytes as one word, in the host's order, so that a run
// of it is filled by whole-word stores: a pixel built byte by byte and read
// back as a word stalls the processor on every run.
inline std::uint32_t rgba_word(unsigned red, unsigned green, unsigned blue, unsigned alpha)
{
    if constexpr (std::endian::native == std::endian::little)
        return red | green << 8 | blue << 16 | static_cast<std::uint32_t>(alpha) << 24;
    else
        return static_cast<std::uint32_t>(red) << 24 | green << 16 | blue << 8 | alpha;
}

// count copies of the pixel, at to.
void fill_pixels(unsigned char* to, std::uint32_t pixel, std::size_t count);

inline void fill_pixels_plain(unsigned char* to, std::uint32_t pixel, std::size_t count, std::size_t first = 0)
{
    for (std::size_t i = first; i < count; ++i)
        std::memcpy(to + 4 * i, &pixel, 4);
}
