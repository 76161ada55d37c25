// M32 texture header.
//
// An M32 file begins with a header of 968 bytes, packed, every number
// little-endian (integers two's complement, floats IEEE 754 single):
//
//   offset  size  field
//        0     4  version             int32
//        4   128  name                text (NUL-terminated, if it fits)
//      132   128  altname             text
//      260   128  animname            text
//      388   128  damagename          text
//      516    64  width[16]           uint32 per image slot
//      580    64  height[16]          uint32 per image slot
//      644    64  offset[16]          uint32 per image slot: file position of its pixels
//      708     4  flags               int32
//      712     4  contents            int32
//      716     4  value               int32
//      720     4  scale_x             float32
//      724     4  scale_y             float32
//      728     4  mip_scale           int32
//      732   128  dt_name             text
//      860     4  dt_scale_x          float32
//      864     4  dt_scale_y          float32
//      868     4  dt_u                float32
//      872     4  dt_v                float32
//      876     4  dt_alpha            float32
//      880     4  dt_src_blend_mode   int32
//      884     4  dt_dst_blend_mode   int32
//      888     4  flags2              int32
//      892     4  damage_health       float32
//      896    72  extra               not interpreted
//
// Note that the image table is stored column by column: all widths, then all
// heights, then all offsets.
//
// A slot holds an image when its offset is not 0. The image is width * height
// pixels of 4 bytes (red, green, blue, alpha) starting at that absolute file
// position, top row first, left to right, without row padding. The offset is
// taken literally, even when it points back into the header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

constexpr std::size_t M32_HEADER_SIZE = 968;
constexpr std::size_t M32_TEXT_SIZE = 128;
constexpr std::size_t M32_EXTRA_SIZE = 72;
constexpr int IMAGE_SLOT_COUNT = 16;

using m32_text = std::array<char, M32_TEXT_SIZE>;
using m32_column = std::array<std::uint32_t, IMAGE_SLOT_COUNT>;

struct m32_header {
    std::int32_t version;
    m32_text name;
    m32_text altname;
    m32_text animname;
    m32_text damagename;
    m32_column width;
    m32_column height;
    m32_column offset;
    std::int32_t flags;
    std::int32_t contents;
    std::int32_t value;
    float scale_x;
    float scale_y;
    std::int32_t mip_scale;
    m32_text dt_name;
    float dt_scale_x;
    float dt_scale_y;
    float dt_u;
    float dt_v;
    float dt_alpha;
    std::int32_t dt_src_blend_mode;
    std::int32_t dt_dst_blend_mode;
    std::int32_t flags2;
    float damage_health;
    std::array<unsigned char, M32_EXTRA_SIZE> extra;
};

struct image_slot {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t offset;
};

using m32_header_bytes = std::array<unsigned char, M32_HEADER_SIZE>;

m32_header decode_m32_header(const m32_header_bytes& bytes);

// Reads the 968 header bytes from the stream's current position in one read
// into bytes, and decodes them. Empty when the stream ends (or fails) before
// all of them are read.
std::optional<m32_header> read_m32_header(std::FILE* in, m32_header_bytes& bytes);

// index must be 0..IMAGE_SLOT_COUNT-1.
image_slot image_slot_at(const m32_header& header, int index);

// Puts the slot into the header's bytes as image index's width, height and
// offset, leaving every other byte as it is.
void store_image_slot(m32_header_bytes& bytes, int index, const image_slot& slot);

bool is_present(const image_slot& slot);

// Present, with at least one pixel: an image that --all writes or takes.
bool has_pixels(const image_slot& slot);

// The exact pixel count: 64 bits, so that two 32-bit dimensions never wrap.
std::uint64_t image_area(const image_slot& slot);

// The bytes of the slot's pixels, held at IMAGE_BYTES_LIMIT: no file holds
// that many, so a larger image still compares as larger than any file or
// any gap in one, and an offset or the sizes of all of a texture's images
// added to it never wrap.
constexpr std::uint64_t IMAGE_BYTES_LIMIT = std::uint64_t{1} << 58;
std::uint64_t image_bytes(const image_slot& slot);
