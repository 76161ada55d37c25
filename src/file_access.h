// Opening and comparing files by UTF-8 names on every platform.
#pragma once

#include <cstdio>

// Like std::fopen. On Windows the name is converted from UTF-8 to UTF-16 and
// opened with the wide-character function, so that names beyond the ANSI
// code page open too.
std::FILE* open_file(const char* utf8_name, const char* mode);

// True when both names exist and lead to the same file, through a link or
// another spelling of the path.
bool same_file(const char* utf8_a, const char* utf8_b);
