/*
 * Turns text into header bytes, through one table that gives each settable field its name, offset
 * and kind. set_header_field splits an assignment at its first equals sign, looks the name up and
 * parses the value by the field's kind; extra goes on to set_header_field_bytes, which also takes
 * text fields in hex. Values are parsed or checked in full before the header is touched, so a
 * refused value leaves it as it was.
 */
#include "m32/header_fields.h"

#include "base/byte_order.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// at is the byte offset in the raw header, not in the decoded struct. The kind settles how many
// bytes are written there: 4 for a number, 128 for text, 72 for bytes.
struct field_spec {
    std::string_view name;
    std::size_t at;
    field_kind kind;
};

// At the offsets the format gives them.
constexpr field_spec FIELDS[] = {
    {"version", 0, field_kind::integer},
    {"name", 4, field_kind::text},
    {"altname", 132, field_kind::text},
    {"animname", 260, field_kind::text},
    {"damagename", 388, field_kind::text},
    {"flags", 708, field_kind::integer},
    {"contents", 712, field_kind::integer},
    {"value", 716, field_kind::integer},
    {"scale_x", 720, field_kind::real},
    {"scale_y", 724, field_kind::real},
    {"mip_scale", 728, field_kind::integer},
    {"dt_name", 732, field_kind::text},
    {"dt_scale_x", 860, field_kind::real},
    {"dt_scale_y", 864, field_kind::real},
    {"dt_u", 868, field_kind::real},
    {"dt_v", 872, field_kind::real},
    {"dt_alpha", 876, field_kind::real},
    {"dt_src_blend_mode", 880, field_kind::integer},
    {"dt_dst_blend_mode", 884, field_kind::integer},
    {"flags2", 888, field_kind::integer},
    {"damage_health", 892, field_kind::real},
    {"extra", 896, field_kind::bytes},
};

// The match is exact and case-sensitive. A null result means the name is no field, and callers
// must test for it before using the entry.
const field_spec* field_named(std::string_view name)
{
    const field_spec* const field =
        std::find_if(std::begin(FIELDS), std::end(FIELDS), [name](const field_spec& f) { return f.name == name; });
    return field == std::end(FIELDS) ? nullptr : field;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits a byte, exactly size bytes.
bool parse_hex(std::string_view digits, unsigned char* bytes, std::size_t size)
{
    if (digits.size() != 2 * size)
        return false;
    // bytes fills up as the digits are read, so on a bad digit it holds a partial result. Callers
    // pass a scratch buffer for that reason.
    for (std::size_t i = 0; i < size; ++i) {
        const int high = hex_digit(digits[2 * i]), low = hex_digit(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first digit is the high half: "a7" gives 10 << 4 | 7, which is 167.
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

constexpr std::size_t BITS_DIGITS = 8;

// The whole text as a number, nothing left over: an integer in base, or a
// float in its decimal forms.
template <typename T, typename... Base>
bool parse_whole(std::string_view text, T& value, Base... base)
{
    if (text.empty())
        return false;
    const char* const end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, value, base...);
    // Both tests matter: "12abc" parses as 12 but stops short of the end, and 2147483648 for an
    // int32 reaches the end with an out-of-range error.
    return r.ec == std::errc() && r.ptr == end;
}

// The 0x form is stored without the finite test, so it is the way in for infinities and NaNs:
// 0x7f800000 is stored as it stands, while "inf" parses as a float and is then refused. A shorter
// form such as "0x1" falls through to the decimal parse, which stops at the x and fails.
bool parse_real(std::string_view text, std::uint32_t& bits)
{
    // Unsigned in base 16, from_chars takes hex digits alone, no sign.
    if (text.size() == 2 + BITS_DIGITS && text.substr(0, 2) == "0x")
        return parse_whole(text.substr(2), bits, 16);
    float value = 0;
    // A sign from_chars does not take.
    const bool plus = !text.empty() && text.front() == '+';
    if (!parse_whole(plus ? text.substr(1) : text, value) || !std::isfinite(value))
        return false;
    bits = std::bit_cast<std::uint32_t>(value);
    return true;
}

} // namespace

field_kind kind_of_field(std::string_view name)
{
    const field_spec* const field = field_named(name);
    return field ? field->kind : field_kind::none;
}

status set_header_field(m32_header_bytes& header, std::string_view assignment)
{
    const std::size_t equals = assignment.find('=');
    // With no equals sign this looks up the whole text; the next test then refuses it, even if it
    // is a field's name.
    const field_spec* const field = field_named(assignment.substr(0, equals));
    if (equals == std::string_view::npos || !field)
        return status::unknown_field;
    // Only the first equals sign divides, so a text value may hold more of them: "name=a=b" stores
    // "a=b".
    const std::string_view value = assignment.substr(equals + 1);
    unsigned char* const at = header.data() + field->at;
    switch (field->kind) {
    case field_kind::none:
        break;
    case field_kind::integer: {
        std::int32_t number = 0;
        const bool plus = !value.empty() && value.front() == '+';
        if (!parse_whole(plus ? value.substr(1) : value, number, 10))
            return status::wrong_field_value;
        // The cast keeps the two's complement bits: -1 is stored as four bytes of 0xFF.
        store_u32le(at, static_cast<std::uint32_t>(number));
        return status::ok;
    }
    case field_kind::real: {
        std::uint32_t bits = 0;
        if (!parse_real(value, bits))
            return status::wrong_field_value;
        store_u32le(at, bits);
        return status::ok;
    }
    case field_kind::text:
        // One byte is the NUL that ends it.
        if (value.size() >= M32_TEXT_SIZE || value.find('\0') != std::string_view::npos)
            return status::wrong_field_value;
        // The whole field is cleared first so that a shorter text leaves nothing of the old one:
        // "abc" is followed by 125 zeros. An empty value clears the field.
        std::memset(at, 0, M32_TEXT_SIZE);
        std::memcpy(at, value.data(), value.size());
        return status::ok;
    case field_kind::bytes:
        return set_header_field_bytes(header, field->name, value);
    }
    return status::wrong_field_value;
}

status set_header_field_bytes(m32_header_bytes& header, std::string_view name, std::string_view hex)
{
    const field_spec* const field = field_named(name);
    if (!field)
        return status::unknown_field;
    // Number fields get size 0, which the test below turns into wrong_field_value.
    const std::size_t size = field->kind == field_kind::text ? M32_TEXT_SIZE
                             : field->kind == field_kind::bytes ? M32_EXTRA_SIZE
                                                                : 0;
    // Sized for the larger of the two kinds, so the 72 bytes of extra fit as well. Decoding here
    // first keeps a bad digit midway from leaving the header half changed.
    unsigned char bytes[M32_TEXT_SIZE];
    if (size == 0 || !parse_hex(hex, bytes, size))
        return status::wrong_field_value;
    std::memcpy(header.data() + field->at, bytes, size);
    return status::ok;
}
