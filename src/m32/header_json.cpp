#include "m32/header_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Whether the bytes are UTF-8: each character in its shortest form, no
// surrogate halves, nothing past U+10FFFF.
bool is_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned lead = byte(i);
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            code = code << 6 | (byte(i + k) & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

void print_hex(const unsigned char* bytes, std::size_t size, std::FILE* out)
{
    for (std::size_t i = 0; i < size; ++i)
        std::fprintf(out, "%02x", bytes[i]);
}

void print_text(const char* key, const m32_text& text, std::FILE* out)
{
    const void* nul = std::memchr(text.data(), '\0', text.size());
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    bool zeros_after = nul != nullptr;
    for (std::size_t i = length; zeros_after && i < text.size(); ++i)
        zeros_after = text[i] == '\0';
    std::fprintf(out, ",\"%s\":", key);
    if (!zeros_after || !is_utf8({text.data(), length})) {
        std::fputs("{\"hex\":\"", out);
        print_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
        std::fputs("\"}", out);
        return;
    }
    std::fputc('"', out);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c < 0x20 || c == 0x7F)
            std::fprintf(out, "\\u%04x", c);
        else
            std::fputc(c, out);
    }
    std::fputc('"', out);
}

void print_float(const char* key, float value, std::FILE* out)
{
    std::fprintf(out, ",\"%s\":", key);
    if (!std::isfinite(value)) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        std::fprintf(out, "\"0x%08x\"", static_cast<unsigned>(bits));
        return;
    }
    // Written so that readers that take "-0" for the integer 0 keep the sign.
    if (value == 0 && std::signbit(value)) {
        std::fputs("-0.0", out);
        return;
    }
    // The shortest digits that read back, as a float, to the same bits.
    char digits[32];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    std::fwrite(digits, 1, static_cast<std::size_t>(end.ptr - digits), out);
}

void print_integer(const char* key, std::int32_t value, std::FILE* out)
{
    std::fprintf(out, ",\"%s\":%d", key, static_cast<int>(value));
}

} // namespace

void print_header_json(const m32_header& h, std::FILE* out)
{
    std::fprintf(out, "{\"version\":%d", static_cast<int>(h.version));
    print_text("name", h.name, out);
    print_text("altname", h.altname, out);
    print_text("animname", h.animname, out);
    print_text("damagename", h.damagename, out);
    print_integer("flags", h.flags, out);
    print_integer("contents", h.contents, out);
    print_integer("value", h.value, out);
    print_float("scale_x", h.scale_x, out);
    print_float("scale_y", h.scale_y, out);
    print_integer("mip_scale", h.mip_scale, out);
    print_text("dt_name", h.dt_name, out);
    print_float("dt_scale_x", h.dt_scale_x, out);
    print_float("dt_scale_y", h.dt_scale_y, out);
    print_float("dt_u", h.dt_u, out);
    print_float("dt_v", h.dt_v, out);
    print_float("dt_alpha", h.dt_alpha, out);
    print_integer("dt_src_blend_mode", h.dt_src_blend_mode, out);
    print_integer("dt_dst_blend_mode", h.dt_dst_blend_mode, out);
    print_integer("flags2", h.flags2, out);
    print_float("damage_health", h.damage_health, out);
    std::fputs(",\"images\":[", out);
    const char* separator = "";
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i) {
        const image_slot slot = image_slot_at(h, i);
        if (!is_present(slot))
            continue;
        std::fprintf(out, "%s{\"index\":%d,\"width\":%u,\"height\":%u,\"offset\":%u}", separator, i,
                     static_cast<unsigned>(slot.width), static_cast<unsigned>(slot.height),
                     static_cast<unsigned>(slot.offset));
        separator = ",";
    }
    std::fputs("],\"extra\":\"", out);
    print_hex(h.extra.data(), h.extra.size(), out);
    std::fputs("\"}\n", out);
}
