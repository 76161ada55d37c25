// The details listing: every header field, one per line, values from the
// 22nd column, then three lines per present image slot.
#pragma once

#include "m32/m32_header.h"

#include <cstdio>

void print_header_report(const m32_header& header, std::FILE* out);
