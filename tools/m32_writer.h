// Builds M32 texture files for the tests, the examples and the benchmark.
//
// It places every field at the offset that the format states, written out
// here literally, and shares no code with the converter's reader, so that a
// layout mistake in either one shows up as a disagreement between the two.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct m32_texture {
    std::int32_t version = 0;
    // Texts of 128 bytes or more fill the whole field, without a NUL.
    std::string name, altname, animname, damagename;
    std::array<std::uint32_t, 16> width{}, height{}, offset{};
    std::int32_t flags = 0, contents = 0, value = 0;
    float scale_x = 0, scale_y = 0;
    std::int32_t mip_scale = 0;
    std::string dt_name;
    float dt_scale_x = 0, dt_scale_y = 0, dt_u = 0, dt_v = 0, dt_alpha = 0;
    std::int32_t dt_src_blend_mode = 0, dt_dst_blend_mode = 0, flags2 = 0;
    float damage_health = 0;
    std::array<unsigned char, 72> extra{};
    // Everything after the 968-byte header.
    std::vector<unsigned char> body;

    // Appends width * height RGBA pixels to the body and points slot at them.
    void add_image(int slot, std::uint32_t w, std::uint32_t h, const std::vector<unsigned char>& rgba);

    // The width * height RGBA pixels of a slot that lies in the body.
    std::vector<unsigned char> pixels(int slot) const;
};

// The whole file: header, then body.
std::vector<unsigned char> m32_file_bytes(const m32_texture& texture);

// width * height RGBA pixels in which every byte depends on its position and
// on seed, so that a swapped, shifted or repeated byte shows.
std::vector<unsigned char> test_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// Pixel (x, y) of a width * height test pattern, as 4 RGBA bytes.
void pattern_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                   unsigned char* rgba);

struct pattern_level {
    std::uint32_t width, height;
};

// width * height, then with mips the halved levels down to 1 x 1 (at most
// 16 in all).
std::vector<pattern_level> pattern_levels(std::uint32_t width, std::uint32_t height, bool mips);

// The fields of a pattern texture beside its images: version 2, the name
// "pattern" and scales of 1.
m32_texture pattern_header();

// A texture whose slot i holds level i of pattern_levels, as test_pattern
// with seed i, one after another after the header.
m32_texture pattern_texture(std::uint32_t width, std::uint32_t height, bool mips);

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes);
