// Opening files by a UTF-8 name on every platform.
#pragma once

#include <cstdio>

// Like std::fopen. On Windows the name is converted from UTF-8 to UTF-16 and
// opened with the wide-character function, so that names beyond the ANSI
// code page open too.
std::FILE* open_file(const char* utf8_name, const char* mode);
