// What the runs that read image files share: a TGA or a PNG opened and its
// header read, the files of a folder named as --all names them, and the
// words of the lines that say what a failure is about.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "m32/m32_header.h"
#include "platform/file_access.h"
#include "runs/conversion_request.h"
#include "png/png_reader.h"
#include "tga/tga_reader.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

// After the lines of a mip chain that could not be built down to 1 x 1: no
// free slot follows its last level.
constexpr const char* CHAIN_STOPS = "The mip chain ends at the image at index %d, %ux%u: no free slot follows it\n";

// What a failure is about, for its line: the file's name, the sizes that
// differ, and the like; null where nothing needs saying.
using about_text = heap_array<char>;

// A number as its decimal digits, for an about_text.
struct decimal {
    char digits[24];
    std::size_t length;

    explicit decimal(std::uint64_t value)
        : length(static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits))
    {
    }
    operator std::string_view() const { return {digits, length}; }
};

// A name, and after it the system's reason where a name could not be
// opened and the system gave one.
about_text with_reason(const char* name, status s, int error);

// "the image at index N".
about_text image_at(int index);

// An image file opened and its header read: at its step, or with --resize
// before anything is written, to learn its size. A PNG is told from a TGA
// by its signature, whatever its name. How the opening and the header went
// is kept for the step, which reports it in its turn.
struct image_source {
    input_file file;
    tga_image_reader tga;
    png_image_reader png;
    pixel_reader* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    status opened = status::open_failure;
    // errno's reason, where it could not be opened.
    int open_error = 0;
    status begun = status::read_failure;
};

// Opens the file and reads its header into source.
void open_source(const char* name, unsigned char* buffer, std::size_t buffer_size, image_source& source);

// The name of image index's file in the folder, a TGA or a PNG, its
// extension in whichever case it stands there, with whatever stands at it:
// nothing at any spelling,
// or one file (under one spelling, or under several on a file system that
// does not tell case), or anything else, a link that leads nowhere
// included, which the opening then refuses. Two files under two spellings
// are open_failure: neither can be told to be the edit; and so is a
// spelling that cannot be looked at, and one that leads to a folder, a FIFO
// or a device, which would be read as an image, or wait for a writer for
// ever, among many files where a user means regular ones.
status find_image_file(heap_array<char>& name, bool& found, about_text& about);

// With --all, the image files' names, owned here: a name for each image a
// file may go into, null for the others.
struct image_files {
    heap_array<char> names[IMAGE_SLOT_COUNT];
    // Bit i: image i's file exists.
    std::uint16_t found = 0;
};

// With --all, the file in the request's folder for each slot whose bit is
// set in slots (as --all names them after the texture); nothing without
// --all. open_failure for a folder that is not there, which may be named
// wrongly, and as find_image_file gives it.
status find_image_files(const conversion_request& request, std::uint16_t slots, image_files& files,
                        about_text& about);
