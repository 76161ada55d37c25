// The names of the files a run writes and reads, made from the request.
#pragma once

#include "base/heap_array.h"
#include "runs/conversion_request.h"

#include <string_view>

constexpr std::string_view M32_EXTENSION = ".m32";
constexpr std::string_view PNG_EXTENSION = ".png";

// Whether name ends in extension (given in lower case), in any case.
bool has_extension(std::string_view name, std::string_view extension);

// At least one character before an ".m32" extension, in any case.
bool is_m32_name(std::string_view name);

// The file that image index is written to: -o's file, or the texture's name
// with ".tga" or ".png" (or, for --all, "_<index>.tga" or "_<index>.png") in
// place of its extension, in
// the output folder. When replacing, the new texture's name: -o's file, or
// the texture's own file name in -o's folder, or the texture itself. Null
// when no memory can be had for it.
heap_array<char> make_output_name(const conversion_request& request, int index);

// With --all --replace: the file that holds image index, named as --all
// names its TGA outputs, in the replacement folder; the run looks for it
// under every case of the extension, and as ".png". Null when no memory can
// be had for it.
heap_array<char> make_replacement_name(const conversion_request& request, int index);
