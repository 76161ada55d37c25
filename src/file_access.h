// Opening files by UTF-8 names on every platform.
#pragma once

#include <cstdio>
#include <span>

// Opens a file for binary reading, as std::fopen(name, "rb") does. A folder
// counts as a file that cannot be opened, on every platform alike. On Windows
// the name is converted from UTF-8 to UTF-16 and opened with the
// wide-character functions, so that names beyond the ANSI code page open too.
std::FILE* open_input(const char* utf8_name);

// Whether the name leads to an existing folder, through links too.
bool is_folder(const char* utf8_name);

// Opens a file for binary writing, creating it or replacing what it holds,
// unless it is the very file that input reads: then nothing is changed and
// the result is null, as for a file that cannot be opened. The decision is
// taken on the file that was opened, before it is truncated, so no change
// of names between the two can make it truncate the input.
//
// The input is recognised by its identity (device and inode, or volume and
// file index) and, because stacked and network file systems can show one
// file under two identities, also by its content: an existing regular file
// as long as the input whose first bytes are input_start (what was read from
// the input's start) is taken to be the input. That second check needs read
// access, and is left out where the file can only be opened for writing.
std::FILE* open_output_apart_from(std::FILE* input, std::span<const unsigned char> input_start,
                                  const char* utf8_name);
