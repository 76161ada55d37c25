/*
 * Builds M32 texture files in memory for tests: a 968-byte header of little-endian fields at fixed
 * places, then the pixels of all images. Adding an image appends its pixels to the body and
 * records where they will lie in the finished file, so writing the file out only has to join
 * header and body. The pattern functions fill such textures with computed pixels that are the same
 * on every run.
 */
#include "m32_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    // Shifting makes the order independent of the machine: 0x1234 is stored as 34 12 00 00.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_i32(std::vector<unsigned char>& b, std::size_t at, std::int32_t v)
{
    put_u32(b, at, static_cast<std::uint32_t>(v));
}

void put_f32(std::vector<unsigned char>& b, std::size_t at, float v)
{
    std::uint32_t bits;
    // Copies the float's bits unchanged; a cast would convert the value, turning 1.5 into 1.
    std::memcpy(&bits, &v, 4);
    put_u32(b, at, bits);
}

void put_text(std::vector<unsigned char>& b, std::size_t at, const std::string& text)
{
    // Longer text is cut at 128 bytes, and text of that length has no ending zero. Shorter text is
    // padded by the zeros already in b.
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 128), b.begin() + static_cast<long>(at));
}

} // namespace

void m32_texture::add_image(int slot, std::uint32_t w, std::uint32_t h, const std::vector<unsigned char>& rgba)
{
    width[slot] = w;
    height[slot] = h;
    // Must be taken before the body grows. The first image gets 968, and a second one after 16
    // bytes of pixels gets 984.
    offset[slot] = static_cast<std::uint32_t>(968 + body.size());
    body.insert(body.end(), rgba.begin(), rgba.end());
}

// The slot must have been filled by add_image, since an offset below 968 would point before the
// body.
std::vector<unsigned char> m32_texture::pixels(int slot) const
{
    const auto i = static_cast<std::size_t>(slot);
    const auto start = body.begin() + static_cast<long>(offset[i] - 968);
    return std::vector<unsigned char>(start, start + static_cast<long>(std::size_t{width[i]} * height[i] * 4));
}

std::vector<unsigned char> m32_file_bytes(const m32_texture& t)
{
    std::vector<unsigned char> b(968, 0);
    put_i32(b, 0, t.version);
    put_text(b, 4, t.name);
    put_text(b, 132, t.altname);
    put_text(b, 260, t.animname);
    put_text(b, 388, t.damagename);
    // Three tables of 16 values, 64 bytes each, fill bytes 516 to 707.
    for (std::size_t i = 0; i < 16; ++i) {
        put_u32(b, 516 + 4 * i, t.width[i]);
        put_u32(b, 580 + 4 * i, t.height[i]);
        put_u32(b, 644 + 4 * i, t.offset[i]);
    }
    put_i32(b, 708, t.flags);
    put_i32(b, 712, t.contents);
    put_i32(b, 716, t.value);
    put_f32(b, 720, t.scale_x);
    put_f32(b, 724, t.scale_y);
    put_i32(b, 728, t.mip_scale);
    put_text(b, 732, t.dt_name);
    put_f32(b, 860, t.dt_scale_x);
    put_f32(b, 864, t.dt_scale_y);
    put_f32(b, 868, t.dt_u);
    put_f32(b, 872, t.dt_v);
    put_f32(b, 876, t.dt_alpha);
    put_i32(b, 880, t.dt_src_blend_mode);
    put_i32(b, 884, t.dt_dst_blend_mode);
    put_i32(b, 888, t.flags2);
    put_f32(b, 892, t.damage_health);
    // Only 72 bytes lie between here and the header's end, so extra must not be longer.
    std::copy(t.extra.begin(), t.extra.end(), b.begin() + 896);
    b.insert(b.end(), t.body.begin(), t.body.end());
    return b;
}

void pattern_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                   unsigned char* rgba)
{
    // The divisor is at least 1, so a width of 1 gives 0. A width of 3 gives 0, 127 and 255.
    rgba[0] = static_cast<unsigned char>(std::uint64_t{x} * 255 / std::max<std::uint32_t>(width - 1, 1));
    rgba[1] = static_cast<unsigned char>(std::uint64_t{y} * 255 / std::max<std::uint32_t>(height - 1, 1));
    rgba[2] = static_cast<unsigned char>(((x / 8 + y / 8) % 2 ? 0xE0 : 0x20) + seed * 7);
    // Stays between 192 and 255.
    rgba[3] = static_cast<unsigned char>(0xFF - (x + y + seed) % 64);
}

std::vector<unsigned char> test_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::vector<unsigned char> p(std::size_t{width} * height * 4);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x, i += 4)
            pattern_pixel(x, y, width, height, seed, &p[i]);
    }
    return p;
}

std::vector<pattern_level> pattern_levels(std::uint32_t width, std::uint32_t height, bool mips)
{
    std::vector<pattern_level> levels = {{width, height}};
    // Halves down to 1 by 1, at most 16 levels to match the header's slots: 5 by 2, then 2 by 1,
    // then 1 by 1.
    while (mips && (width > 1 || height > 1) && levels.size() < 16) {
        width = std::max<std::uint32_t>(width / 2, 1);
        height = std::max<std::uint32_t>(height / 2, 1);
        levels.push_back({width, height});
    }
    return levels;
}

m32_texture pattern_header()
{
    m32_texture t;
    t.version = 2;
    t.name = "pattern";
    t.scale_x = 1.0f;
    t.scale_y = 1.0f;
    return t;
}

m32_texture pattern_texture(std::uint32_t width, std::uint32_t height, bool mips)
{
    m32_texture t = pattern_header();
    const std::vector<pattern_level> levels = pattern_levels(width, height, mips);
    for (std::size_t slot = 0; slot < levels.size(); ++slot) {
        const auto [w, h] = levels[slot];
        // The slot is the seed, so levels differ in blue and alpha at the same position.
        t.add_image(static_cast<int>(slot), w, h, test_pattern(w, h, static_cast<std::uint32_t>(slot)));
    }
    return t;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late write error shows only after it.
    f.close();
    return !f.fail();
}
