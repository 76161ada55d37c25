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

#include "m32/m32_header.h"

#include <cstdio>

// On one line, and a newline after it.
void print_header_json(const m32_header& header, std::FILE* out);
