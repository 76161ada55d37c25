/*
 * Writes a decoded header as one line of JSON and reads such JSON back into raw header bytes.
 * Writing appends each field in turn to one string, choosing for texts and floats a form that
 * keeps their exact bytes. Reading runs the parser over header_reader, which tracks its nesting
 * depth and current key and passes each value as text to the setters of header_fields. The first
 * refusal stops the parse and is the one reported. The reader works on a copy of the header, which
 * replaces the caller's only after the whole text has been accepted.
 */
#include "m32/header_json.h"

#include "m32/header_fields.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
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
    // Each round takes one character and moves on by its length. For E2 82 AC the lead gives
    // length 3 and the bits 2; the next two bytes add six bits each, making 0x82 and then 0x20AC.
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
            // Here are the continuation bytes 80 to BF, which cannot begin a character, C0 and C1,
            // which could only begin overlong forms, and everything from F5 up.
            return false;
        }
        // Checked before the following bytes are read, so a character cut off at the end is
        // refused without reading past the text.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            code = code << 6 | (byte(i + k) & 0x3F);
        }
        // Indexed by length, the smallest code that needs that many bytes. E0 80 80 decodes to 0,
        // below the 0x800 for three bytes, and is refused as overlong.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

void append_hex(const unsigned char* bytes, std::size_t size, std::string& out)
{
    constexpr char DIGITS[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
}

// The comma comes with every key, so something must already stand before it in the object;
// header_json writes version by hand for that reason. Keys are not escaped and must be plain
// names.
void append_key(const char* key, std::string& out)
{
    out.append(",\"").append(key).append("\":");
}

void append_text(const char* key, const m32_text& text, std::string& out)
{
    const void* nul = std::memchr(text.data(), '\0', text.size());
    // Without a NUL the text is the full 128 bytes, and zeros_after starts false, which sends it
    // to the hex form.
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    bool zeros_after = nul != nullptr;
    for (std::size_t i = length; zeros_after && i < text.size(); ++i)
        zeros_after = text[i] == '\0';
    append_key(key, out);
    if (!zeros_after || !is_utf8({text.data(), length})) {
        out += "{\"hex\":\"";
        // The whole field is written, not just the part before the NUL, so that bytes left behind
        // the NUL survive a round trip.
        append_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
        out += "\"}";
        return;
    }
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void append_float(const char* key, float value, std::string& out)
{
    append_key(key, out);
    // JSON has no number for these, so the bits go out as a string in the form parse_real accepts:
    // positive infinity is "0x7f800000".
    if (!std::isfinite(value)) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        char text[16];
        std::snprintf(text, sizeof text, "\"0x%08x\"", static_cast<unsigned>(bits));
        out += text;
        return;
    }
    // Written so that readers that take "-0" for the integer 0 keep the sign.
    if (value == 0 && std::signbit(value)) {
        out += "-0.0";
        return;
    }
    // The shortest digits that read back, as a float, to the same bits.
    char digits[32];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    // to_chars writes no terminating NUL, so the end it returns sets the length.
    out.append(digits, end.ptr);
}

void append_integer(const char* key, std::int64_t value, std::string& out)
{
    append_key(key, out);
    out += std::to_string(value);
}

} // namespace

std::string header_json(const m32_header& h)
{
    std::string out = "{\"version\":" + std::to_string(h.version);
    append_text("name", h.name, out);
    append_text("altname", h.altname, out);
    append_text("animname", h.animname, out);
    append_text("damagename", h.damagename, out);
    append_integer("flags", h.flags, out);
    append_integer("contents", h.contents, out);
    append_integer("value", h.value, out);
    append_float("scale_x", h.scale_x, out);
    append_float("scale_y", h.scale_y, out);
    append_integer("mip_scale", h.mip_scale, out);
    append_text("dt_name", h.dt_name, out);
    append_float("dt_scale_x", h.dt_scale_x, out);
    append_float("dt_scale_y", h.dt_scale_y, out);
    append_float("dt_u", h.dt_u, out);
    append_float("dt_v", h.dt_v, out);
    append_float("dt_alpha", h.dt_alpha, out);
    append_integer("dt_src_blend_mode", h.dt_src_blend_mode, out);
    append_integer("dt_dst_blend_mode", h.dt_dst_blend_mode, out);
    append_integer("flags2", h.flags2, out);
    append_float("damage_health", h.damage_health, out);
    out += ",\"images\":[";
    // Empty until the first present slot is written, so that skipped slots leave no stray comma.
    // With only slots 2 and 5 present, the comma stands between those two.
    const char* separator = "";
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i) {
        const image_slot slot = image_slot_at(h, i);
        if (!is_present(slot))
            continue;
        // The slot's own number is written because absent slots are left out, and the place in the
        // array does not tell it.
        out.append(separator).append("{\"index\":").append(std::to_string(i));
        out.append(",\"width\":").append(std::to_string(slot.width));
        out.append(",\"height\":").append(std::to_string(slot.height));
        out.append(",\"offset\":").append(std::to_string(slot.offset)).append("}");
        separator = ",";
    }
    out += "],\"extra\":\"";
    append_hex(h.extra.data(), h.extra.size(), out);
    out += "\"}\n";
    return out;
}

namespace {

// nlohmann-json's SAX events, taken as they come: each field's value goes
// into the header through the same checks as --set, numbers in the digits
// the file gives them, so that nothing is rounded on the way.
class header_reader {
public:
    using json = nlohmann::json;

    explicit header_reader(m32_header_bytes& header) : header_(header) {}

    // Holds the first refusal and, with about, outlives the parse for read_header_json to collect.
    status result = status::ok;
    heap_array<char> about;

    bool null() { return scalar("null"); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(json::number_integer_t value) { return number(std::to_string(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return number(std::to_string(value)); }
    // The parser's converted double is ignored in favour of the digits in the file, which are then
    // rounded once, straight to float. An integer field given 1.0 also arrives here and is
    // refused, since ".0" is left over.
    bool number_float(json::number_float_t, const json::string_t& digits) { return number(digits); }
    bool binary(json::binary_t&) { return refuse(status::wrong_field_value, key_); }

    bool string(json::string_t& value)
    {
        if (skipped_ > 0)
            return true;
        if (depth_ == 0)
            return refuse(status::wrong_header_file, "not a JSON object");
        // At depth 2 the current key is still the text field's name; the key inside the braces
        // only sets hex_key_.
        if (depth_ == 2 && hex_key_)
            return set_hex(value);
        const field_kind kind = kind_of_field(key_);
        if (depth_ != 1 || kind == field_kind::none)
            return refuse(status::wrong_field_value, key_);
        // A float's bits are a string only as "0x" and hex digits.
        if (kind == field_kind::real && value.rfind("0x", 0) != 0)
            return refuse(status::wrong_field_value, key_ + "=" + value);
        // Refused here because the setter sees only text and would take "5" in quotes just as it
        // takes the number 5.
        if (kind == field_kind::integer)
            return refuse(status::wrong_field_value, key_ + "=" + value);
        return assign(value);
    }

    bool start_object(std::size_t)
    {
        // Everything inside images is passed over by counting brackets: in [{"index":0}] the count
        // goes to 1 at the bracket, 2 at the brace and back to 0 at the end. While it is above 0,
        // keys and values are ignored.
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
        // Reset for each text object, so that a hex given for one field does not count for the
        // next.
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
        // Catches an empty object given for a text, such as "name":{}. Closing the outermost
        // object brings the depth to 0 and needs no hex.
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
        // Needs no test, because start_array lets an array begin only by raising this count.
        --skipped_;
        return true;
    }

    bool key(json::string_t& name)
    {
        if (skipped_ > 0)
            return true;
        if (depth_ == 2) {
            // Only one hex key is let through; a second one, or a key of another name, is refused
            // under the field's name.
            hex_key_ = name == "hex" && !hex_given_;
            return hex_key_ || refuse(status::wrong_field_value, key_);
        }
        if (name != "images" && kind_of_field(name) == field_kind::none)
            return refuse(status::unknown_field, name);
        // JSON parsers commonly let the last of two equal keys win; here the second is an error.
        // The images key is remembered too, so giving it twice is refused as well.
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
        // The tag looks like "[json.exception.parse_error.101] "; the 2 added below skips the
        // bracket and the space. Text without such a tag is kept whole.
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
        // A number for a text, for extra or for images is refused here, before the setter could
        // take its digits as a text.
        if (kind != field_kind::integer && kind != field_kind::real)
            return refuse(status::wrong_field_value, key_ + "=" + digits);
        return assign(digits);
    }

    bool assign(const std::string& value)
    {
        // Field names hold no equals sign, so the setter splits this where it was joined, whatever
        // the value contains. The same string serves as the message on a refusal.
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
        // Keeps the first refusal. The false returned is what tells the parser to stop.
        if (result == status::ok) {
            result = s;
            about = joined({what});
        }
        return false;
    }

    m32_header_bytes& header_;
    std::vector<std::string> keys_;
    std::string key_;
    // 0 is outside the object, 1 among the fields and 2 inside a text's hex object. Objects within
    // images are counted in skipped_ instead.
    int depth_ = 0;
    int skipped_ = 0;
    bool hex_key_ = false;
    bool hex_given_ = false;
};

} // namespace

status read_header_json(std::string_view json, m32_header_bytes& header, heap_array<char>& about)
{
    try {
        // Starts from the caller's bytes, so fields the JSON does not mention keep their values,
        // and a failure or lack of memory midway leaves the caller's header as it was.
        m32_header_bytes read = header;
        header_reader reader(read);
        const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
        // Looked at before parsed, because a refusal also makes sax_parse return false and result
        // says why.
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
