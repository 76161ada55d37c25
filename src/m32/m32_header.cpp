/*
 * Converts between the raw header bytes and a decoded struct, and answers questions about single
 * image slots. Decoding walks the bytes once from front to back, while store_image_slot writes to
 * fixed offsets in the same layout, so the two must agree. The raw bytes stay with the caller, so
 * they can be edited and written back with every other byte kept.
 */
#include "m32/m32_header.h"

#include "base/byte_order.h"
#include "pixels/pixel_block.h"
#include "platform/file_access.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

// Where the image table's three columns start.
constexpr std::size_t WIDTHS_AT = 516;
constexpr std::size_t HEIGHTS_AT = 580;
constexpr std::size_t OFFSETS_AT = 644;

// Walks the header in field order; the fields have no gaps between them, so
// each one starts where the previous one ended.
struct field_cursor {
    // The next unread byte. Nothing here checks for the end; the caller must supply a whole
    // header.
    const unsigned char* at;

    std::uint32_t u32()
    {
        const std::uint32_t v = load_u32le(at);
        at += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }
    m32_text text()
    {
        m32_text t;
        std::memcpy(t.data(), at, t.size());
        at += t.size();
        return t;
    }
    m32_column column()
    {
        m32_column c;
        for (auto& v : c)
            v = u32();
        return c;
    }
};

} // namespace

m32_header decode_m32_header(const m32_header_bytes& bytes)
{
    field_cursor c{bytes.data()};
    m32_header h;
    // The order of these reads is the file layout: moving, adding or dropping one shifts every
    // field after it.
    h.version = c.i32();
    h.name = c.text();
    h.altname = c.text();
    h.animname = c.text();
    h.damagename = c.text();
    h.width = c.column();
    h.height = c.column();
    h.offset = c.column();
    h.flags = c.i32();
    h.contents = c.i32();
    h.value = c.i32();
    h.scale_x = c.f32();
    h.scale_y = c.f32();
    h.mip_scale = c.i32();
    h.dt_name = c.text();
    h.dt_scale_x = c.f32();
    h.dt_scale_y = c.f32();
    h.dt_u = c.f32();
    h.dt_v = c.f32();
    h.dt_alpha = c.f32();
    h.dt_src_blend_mode = c.i32();
    h.dt_dst_blend_mode = c.i32();
    h.flags2 = c.i32();
    h.damage_health = c.f32();
    std::memcpy(h.extra.data(), c.at, h.extra.size());
    // The fields read must add up to exactly 968 bytes.
    assert(c.at + h.extra.size() == bytes.data() + bytes.size());
    return h;
}

std::optional<m32_header> read_m32_header(std::FILE* in, m32_header_bytes& bytes)
{
    if (read_stream(in, bytes.data(), bytes.size()) != bytes.size())
        return std::nullopt;
    return decode_m32_header(bytes);
}

image_slot image_slot_at(const m32_header& header, int index)
{
    const auto i = static_cast<std::size_t>(index);
    return {header.width[i], header.height[i], header.offset[i]};
}

bool is_present(const image_slot& slot)
{
    return slot.offset != 0;
}

bool has_pixels(const image_slot& slot)
{
    return is_present(slot) && image_area(slot) > 0;
}

std::uint64_t image_area(const image_slot& slot)
{
    // Widening one side first makes the multiplication 64-bit; 65536 by 65536 would come to 0 in
    // 32 bits.
    return std::uint64_t{slot.width} * slot.height;
}

std::uint64_t image_bytes(const image_slot& slot)
{
    // The count is capped before it is multiplied, because the largest sizes give nearly 2^64
    // pixels and their byte count would wrap. With 4-byte pixels the cap is 2^56 pixels, which
    // gives exactly 2^58 bytes.
    return std::min(image_area(slot), IMAGE_BYTES_LIMIT / PIXEL_SIZE) * PIXEL_SIZE;
}

void store_image_slot(m32_header_bytes& bytes, int index, const image_slot& slot)
{
    // One distance serves all three columns, as their entries are 4 bytes each: slot 2 has its
    // width at 524, its height at 588 and its offset at 652.
    const std::size_t at = static_cast<std::size_t>(index) * 4;
    store_u32le(&bytes[WIDTHS_AT + at], slot.width);
    store_u32le(&bytes[HEIGHTS_AT + at], slot.height);
    store_u32le(&bytes[OFFSETS_AT + at], slot.offset);
}
