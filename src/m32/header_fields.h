// The header's fields by the listing's names, for --set: where each lies and
// what it holds, and a value given as text put into the header's bytes.
#pragma once

#include "base/status.h"
#include "m32/m32_header.h"

#include <string_view>

enum class field_kind { none, integer, real, text, bytes };

// What the field of that name holds; none for a name that is no field.
field_kind kind_of_field(std::string_view name);

// "FIELD=VALUE" into the header's bytes: an integer field takes a decimal
// integer in its range; a float field the decimal digits of a finite
// number, or "0x" and 8 hex digits for its bits as --json writes them; a
// text field up to 127 bytes, padded with zeros; extra its 72 bytes as 144
// hex digits. unknown_field for a name that is no field of the listing
// (the image table is not among them), wrong_field_value for a value its
// field cannot hold.
status set_header_field(m32_header_bytes& header, std::string_view assignment);

// The whole of a text field (128 bytes) or of extra (72), as two hex digits
// a byte, in either case.
status set_header_field_bytes(m32_header_bytes& header, std::string_view name, std::string_view hex);
