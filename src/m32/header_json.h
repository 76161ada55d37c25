// The header as one JSON object, for scripts: every field of the listing
// under its name, "images" with each present slot, and "extra" as hex.
// Nothing is rounded and nothing is lost:
// - a text field is a JSON string where its bytes up to the first NUL are
//   valid UTF-8 and every byte after that NUL is zero; else (also where it
//   holds no NUL) {"hex": "..."} with all 128 bytes;
// - a float is the shortest number that reads back to the same bits
//   (-0.0 keeps its sign); one that JSON cannot write, a NaN (with its
//   payload) or an infinity, is the string "0x" and its bits' 8 hex digits;
// - integers are JSON integers.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "m32/m32_header.h"

#include <string>
#include <string_view>

// On one line, and a newline after it.
std::string header_json(const m32_header& header);

// Fields in the same form, any of them, into header: a text also as a
// plain string, a float also as any JSON number; "images" is passed over,
// since the image table is the images' own. wrong_header_file for what is
// not one JSON object or gives a field twice, unknown_field for a name that
// is no field, wrong_field_value for a value its field cannot hold; about
// then says which, as "FIELD=VALUE" where the value is a number or a string.
status read_header_json(std::string_view json, m32_header_bytes& header, heap_array<char>& about);
