// What the conversion run and the replacement run share: their common
// start, from the texture's name to the listing.
#pragma once

#include "m32_header.h"
#include "status.h"

#include <cstdio>
#include <memory>
#include <optional>

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using input_file = std::unique_ptr<std::FILE, file_closer>;

struct opened_texture {
    input_file in;
    m32_header_bytes header_bytes;
    std::optional<m32_header> header;
};

// Where the listing and the progress lines go: standard output, or nowhere
// for a quiet run.
std::FILE* progress_stream(bool quiet);

// Opens the texture unbuffered, reads its header and prints the listing on
// progress, if any.
status open_texture(const char* name, opened_texture& texture, std::FILE* progress);
