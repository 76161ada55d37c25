#include "m32/header_fields.h"

#include "base/byte_order.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

enum class field_kind { integer, real, text };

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
};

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
    return r.ec == std::errc() && r.ptr == end;
}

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

status set_header_field(m32_header_bytes& header, std::string_view assignment)
{
    const std::size_t equals = assignment.find('=');
    const std::string_view name = assignment.substr(0, equals);
    const field_spec* const field =
        std::find_if(std::begin(FIELDS), std::end(FIELDS), [name](const field_spec& f) { return f.name == name; });
    if (equals == std::string_view::npos || field == std::end(FIELDS))
        return status::unknown_field;
    const std::string_view value = assignment.substr(equals + 1);
    unsigned char* const at = header.data() + field->at;
    switch (field->kind) {
    case field_kind::integer: {
        std::int32_t number = 0;
        const bool plus = !value.empty() && value.front() == '+';
        if (!parse_whole(plus ? value.substr(1) : value, number, 10))
            return status::wrong_field_value;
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
        std::memset(at, 0, M32_TEXT_SIZE);
        std::memcpy(at, value.data(), value.size());
        return status::ok;
    }
    return status::wrong_field_value;
}
