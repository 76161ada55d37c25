/*
 * Finds the image files that go into a texture's slots and opens them for reading.
 * find_image_files makes a name for each wanted slot and has find_image_file try it with each
 * extension in each mix of cases; open_source later opens a chosen name and picks the PNG or TGA
 * reader by the file's first bytes. Failures come back as a status, with the text naming their
 * subject in about or built by with_reason.
 */
#include "runs/image_sources.h"

#include "platform/path_names.h"
#include "runs/output_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// The letters of the image files' extensions, "tga" and "png", in any case.
constexpr const char* IMAGE_EXTENSIONS[] = {"tga", "png"};
// Also the number of case bits in a spelling, so both extensions must have exactly this many
// letters.
constexpr std::size_t EXTENSION_LETTERS = 3;

// Spelling s is extension s / 8 of IMAGE_EXTENSIONS, with letter i in
// upper case where bit i of s is set.
constexpr unsigned SPELLINGS = 2u << EXTENSION_LETTERS;

// Overwrites three letters in place and writes no terminator. Spelling 13 is binary 1101: 13 >> 3
// picks "png", and bits 0 and 2 give "PnG".
void spell_extension(char* extension, unsigned spelling)
{
    const char* const letters = IMAGE_EXTENSIONS[spelling >> EXTENSION_LETTERS];
    for (std::size_t i = 0; i < EXTENSION_LETTERS; ++i)
        extension[i] = (spelling >> i & 1) ? ascii_upper(letters[i]) : letters[i];
}

} // namespace

about_text with_reason(const char* name, status s, int error)
{
    // The error number means something only for a failed open of a name that is not empty;
    // otherwise 0 is passed. A null or empty reason leaves just the name.
    const about_text reason = reason_of(s == status::open_failure && *name != '\0' ? error : 0);
    return reason && *reason.get() != '\0' ? joined({name, ": ", reason.get()}) : joined({name});
}

about_text image_at(int index)
{
    return joined({"the image at index ", decimal(static_cast<std::uint64_t>(index))});
}

// buffer's first bytes take the file's first: a PNG's signature, which the
// PNG reader is then given, or the start of a TGA, which its reader goes on
// from.
void open_source(const char* name, unsigned char* buffer, std::size_t buffer_size, image_source& source)
{
    source.file.reset(open_input(name));
    source.opened = source.file ? status::ok : status::open_failure;
    // errno is read at once, before later calls can change it.
    source.open_error = source.file ? 0 : errno;
    if (!source.file)
        return;
    std::FILE* const file = source.file.get();
    // Must come before the first read. Reads then go through the caller's buffer instead of a
    // second one in the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t first = read_stream(file, buffer, std::min(PNG_SIGNATURE_SIZE, buffer_size));
    // The content decides, not the extension: a PNG under a .tga name is still read as a PNG.
    if (is_png_signature(buffer, first)) {
        source.begun = begin_png_image(source.png, file, buffer, first);
        source.pixels = &source.png;
        source.width = source.png.width;
        source.height = source.png.height;
    } else {
        source.begun = begin_tga_image(source.tga, file, buffer, buffer_size, first);
        source.pixels = &source.tga;
        source.width = source.tga.width;
        source.height = source.tga.height;
    }
}

// name must already end in a three-letter extension, which is rewritten in place. It comes back
// with the spelling that was found, or in lower-case "tga" when there is none.
status find_image_file(heap_array<char>& name, bool& found, about_text& about)
{
    char* const extension = name.get() + std::strlen(name.get()) - EXTENSION_LETTERS;
    std::optional<name_entry> chosen;
    unsigned chosen_spelling = 0;
    for (unsigned spelling = 0; spelling < SPELLINGS; ++spelling) {
        spell_extension(extension, spelling);
        const name_entry entry = look_up(name.get());
        // A name that cannot be looked up stops the search, since taking it for absent could hide
        // a file.
        if (entry.unknown) {
            about = joined({name.get()});
            return status::open_failure;
        }
        if (!entry.present)
            continue;
        // Where the file system ignores case, several spellings lead to one file, and the first
        // one tried is kept. Two that lead to different files, or one whose target is not known,
        // are refused rather than chosen between.
        if (chosen && !(entry.leads_to && chosen->leads_to == entry.leads_to)) {
            // Copied before the buffer is spelled back, because both names share it.
            const about_text second = joined({name.get()});
            spell_extension(extension, chosen_spelling);
            about = second ? joined({name.get(), " and ", second.get(), ", two files for one image"}) : nullptr;
            return status::open_failure;
        }
        if (!chosen) {
            chosen = entry;
            chosen_spelling = spelling;
        }
    }
    // The loop leaves its last spelling, "PNG", in the buffer.
    spell_extension(extension, chosen_spelling);
    if (chosen && chosen->leads_to && !chosen->regular) {
        about = joined({name.get(), ", not a regular file"});
        return status::open_failure;
    }
    found = chosen.has_value();
    return status::ok;
}


// Bit i of slots asks for image i: 5 asks for images 0 and 2. Without --all nothing is looked up
// and files stays as it was.
status find_image_files(const conversion_request& request, std::uint16_t slots, image_files& files,
                        about_text& about)
{
    if (request.all && !is_folder(request.replacement)) {
        about = joined({request.replacement});
        return status::open_failure;
    }
    for (int index = 0; request.all && index < IMAGE_SLOT_COUNT; ++index) {
        if (!(slots >> index & 1))
            continue;
        files.names[index] = make_replacement_name(request, index);
        if (!files.names[index])
            return status::out_of_memory;
        bool found = false;
        if (const status s = find_image_file(files.names[index], found, about); s != status::ok)
            return s;
        // The name stays in files.names whether or not a file was found, so this bit is what marks
        // it as usable.
        if (found)
            files.found = static_cast<std::uint16_t>(files.found | 1u << index);
    }
    return status::ok;
}
