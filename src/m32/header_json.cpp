#include "m32/header_json.h"

#include "m32/header_fields.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

// nlohmann-json's SAX events, taken as they come: each field's value goes
// into the header through the same checks as --set, numbers in the digits
// the file gives them, so that nothing is rounded on the way.
class header_reader {
public:
    using json = nlohmann::json;

    explicit header_reader(m32_header_bytes& header) : header_(header) {}

    status result = status::ok;
    heap_array<char> about;

    bool null() { return scalar("null"); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(json::number_integer_t value) { return number(std::to_string(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return number(std::to_string(value)); }
    bool number_float(json::number_float_t, const json::string_t& digits) { return number(digits); }
    bool binary(json::binary_t&) { return refuse(status::wrong_field_value, key_); }

    bool string(json::string_t& value)
    {
        if (skipped_ > 0)
            return true;
        if (depth_ == 0)
            return refuse(status::wrong_header_file, "not a JSON object");
        if (depth_ == 2 && hex_key_)
            return set_hex(value);
        const field_kind kind = kind_of_field(key_);
        if (depth_ != 1 || kind == field_kind::none)
            return refuse(status::wrong_field_value, key_);
        // A float's bits are a string only as "0x" and hex digits.
        if (kind == field_kind::real && value.rfind("0x", 0) != 0)
            return refuse(status::wrong_field_value, key_ + "=" + value);
        if (kind == field_kind::integer)
            return refuse(status::wrong_field_value, key_ + "=" + value);
        return assign(value);
    }

    bool start_object(std::size_t)
    {
        if (skipped_ > 0 || (depth_ == 1 && key_ == "images")) {
            ++skipped_;
            return true;
        }
        // A text as {"hex": ...}, nothing else in it.
        if (depth_ == 1 && kind_of_field(key_) != field_kind::text)
            return refuse(status::wrong_field_value, key_);
        if (depth_ > 1)
            return refuse(status::wrong_field_value, key_);
        ++depth_;
        hex_given_ = false;
        return true;
    }

    bool end_object()
    {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        --depth_;
        if (depth_ == 1 && !hex_given_)
            return refuse(status::wrong_field_value, key_);
        return true;
    }

    bool start_array(std::size_t)
    {
        if (skipped_ > 0 || (depth_ == 1 && key_ == "images")) {
            ++skipped_;
            return true;
        }
        return refuse(depth_ == 0 ? status::wrong_header_file : status::wrong_field_value,
                      depth_ == 0 ? "not a JSON object" : key_);
    }

    bool end_array()
    {
        --skipped_;
        return true;
    }

    bool key(json::string_t& name)
    {
        if (skipped_ > 0)
            return true;
        if (depth_ == 2) {
            hex_key_ = name == "hex" && !hex_given_;
            return hex_key_ || refuse(status::wrong_field_value, key_);
        }
        if (name != "images" && kind_of_field(name) == field_kind::none)
            return refuse(status::unknown_field, name);
        for (const std::string& earlier : keys_)
            if (earlier == name)
                return refuse(status::wrong_header_file, name + " given twice");
        keys_.push_back(name);
        key_ = name;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        // nlohmann-json's own words, less the tag it puts first.
        const std::string_view text = error.what();
        const std::size_t tag_end = text.find("] ");
        return refuse(status::wrong_header_file,
                      std::string(tag_end == std::string_view::npos ? text : text.substr(tag_end + 2)));
    }

private:
    bool scalar(const char* word)
    {
        if (skipped_ > 0)
            return true;
        if (depth_ == 0)
            return refuse(status::wrong_header_file, "not a JSON object");
        return refuse(status::wrong_field_value, key_ + "=" + word);
    }

    bool number(const std::string& digits)
    {
        if (skipped_ > 0)
            return true;
        if (depth_ != 1)
            return refuse(depth_ == 0 ? status::wrong_header_file : status::wrong_field_value,
                          depth_ == 0 ? "not a JSON object" : key_);
        const field_kind kind = kind_of_field(key_);
        if (kind != field_kind::integer && kind != field_kind::real)
            return refuse(status::wrong_field_value, key_ + "=" + digits);
        return assign(digits);
    }

    bool assign(const std::string& value)
    {
        const std::string assignment = key_ + "=" + value;
        const status s = set_header_field(header_, assignment);
        return s == status::ok || refuse(s, assignment);
    }

    bool set_hex(const std::string& digits)
    {
        hex_given_ = true;
        const status s = set_header_field_bytes(header_, key_, digits);
        return s == status::ok || refuse(s, key_);
    }

    bool refuse(status s, const std::string& what)
    {
        if (result == status::ok) {
            result = s;
            about = joined({what});
        }
        return false;
    }

    m32_header_bytes& header_;
    std::vector<std::string> keys_;
    std::string key_;
    int depth_ = 0;
    int skipped_ = 0;
    bool hex_key_ = false;
    bool hex_given_ = false;
};

} // namespace

status read_header_json(std::string_view json, m32_header_bytes& header, heap_array<char>& about)
{
    try {
        m32_header_bytes read = header;
        header_reader reader(read);
        const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
        if (reader.result != status::ok) {
            about = std::move(reader.about);
            return reader.result;
        }
        if (!parsed)
            return status::wrong_header_file;
        header = read;
        return status::ok;
    } catch (const std::bad_alloc&) {
        return status::out_of_memory;
    }
}
