// What the conversion run and the replacement run share: exit statuses, how
// a failure is reported, and their common start, from the texture's name to
// the listing.
#pragma once

#include "m32_header.h"

#include <cstdio>
#include <memory>
#include <optional>

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

constexpr const char* OUT_OF_MEMORY = "Out of memory\n";

// Flushing first keeps the listing and the progress lines ahead of the
// error when both streams go to the same place.
inline int fail(const char* message)
{
    std::fflush(stdout);
    std::fputs(message, stderr);
    return EXIT_FAILED;
}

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
// progress, if any. Returns the message of the failure that stopped it, or
// null.
const char* open_texture(const char* name, opened_texture& texture, std::FILE* progress);
