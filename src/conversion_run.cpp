#include "conversion_run.h"

#include "command_line.h"
#include "file_access.h"
#include "heap_array.h"
#include "image_selection.h"
#include "m32_header.h"
#include "replacement_run.h"
#include "run_steps.h"
#include "tga_writer.h"
#include "usage_text.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// Seek positions are signed 32-bit: an offset of 2^31 or more is refused as
// unreachable, on every platform alike, whatever the size of long.
constexpr std::uint32_t MAX_SEEK_OFFSET = 0x7FFFFFFF;

// Where the heap cannot spare a whole block, pixels move through this many
// at a time on the stack: slower, but the image is still written.
constexpr std::size_t SMALL_BLOCK_PIXELS = 1024;

// Help and version text: a write that fails must not look like success.
int print_text(const char* first, const char* second)
{
    std::fputs(first, stdout);
    std::fputs(second, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("File write error\n");
    return EXIT_OK;
}

// What the run converts with: the input, its header as read, the block
// that pixels move through, and where progress lines go, if anywhere.
struct conversion_source {
    std::FILE* in;
    const m32_header_bytes& header_bytes;
    pixel_block block;
    std::FILE* progress;
};

// The regular files written so far: --all never writes one file twice, as
// when two output names are hard links to one file.
struct written_files {
    file_identity files[IMAGE_SLOT_COUNT];
    std::size_t count = 0;
};

// Converts one image into its own file; returns the message of the failure
// that ended it, or null.
const char* save_image(const conversion_source& source, const image_slot& slot, int index, const char* output_name,
                       written_files& written)
{
    std::FILE* const in = source.in;
    if (slot.width > TGA_MAX_DIMENSION || slot.height > TGA_MAX_DIMENSION)
        return "Image too large for TGA\n";

    if (slot.offset > MAX_SEEK_OFFSET || std::fseek(in, static_cast<long>(slot.offset), SEEK_SET) != 0)
        return "File seek error\n";

    if (source.progress)
        std::fprintf(source.progress, "Saving the image at index %d\n", index);
    // Standard output may be redirected onto the output file itself: what it
    // holds must be out before the output is truncated and written.
    std::fflush(stdout);

    // An output name that is a link to the input would truncate the input
    // before a byte of it is read.
    std::optional<file_identity> regular_file;
    std::FILE* out = open_output_apart_from({in, source.header_bytes, {written.files, written.count}}, output_name,
                                            regular_file);
    if (!out)
        return "File open error\n";
    if (regular_file)
        written.files[written.count++] = *regular_file;
    std::setvbuf(out, nullptr, _IONBF, 0);
    const tga_status status =
        write_tga_image(in, out, static_cast<std::uint16_t>(slot.width), static_cast<std::uint16_t>(slot.height),
                        source.block);
    // Some file systems report a failed write only when the file is closed.
    const bool closed = std::fclose(out) == 0;

    if (status == tga_status::read_failure)
        return "File read error\n";
    if (status == tga_status::write_failure || !closed)
        return "File write error\n";
    return nullptr;
}

} // namespace

int run_conversion(int argc, const char* const* argv)
{
    const parsed_command_line command = parse_command_line(argc, argv, is_folder);
    switch (command.status) {
    case command_line_status::help:
        return print_text(SYNTAX_LINE, HELP_TEXT);
    case command_line_status::version:
        return print_text("Quorvex " QUORVEX_VERSION "\n", "");
    case command_line_status::syntax_error:
        return fail(SYNTAX_LINE);
    case command_line_status::wrong_index:
        return fail("Wrong index specified\n");
    case command_line_status::wrong_filename:
        return fail("Wrong filename\n");
    case command_line_status::replace:
        return run_replacement(command.request);
    case command_line_status::convert:
        break;
    }
    const conversion_request& request = command.request;
    // The one output's name is made before anything is opened, so a run that
    // cannot have it touches nothing.
    const heap_array<char> single_output = request.all ? nullptr : make_output_name(request, AUTO_INDEX);
    if (!request.all && !single_output)
        return fail(OUT_OF_MEMORY);

    opened_texture texture;
    std::FILE* const progress = progress_stream(request.quiet);
    if (const char* failure = open_texture(request.texture, texture, progress))
        return fail(failure);
    std::FILE* const in = texture.in.get();
    const m32_header& header = *texture.header;

    // On the heap, not the stack: a process may run with a stack far
    // smaller than the block.
    const page_aligned_bytes heap_block = allocate_page_aligned(PIXELS_PER_BLOCK * TGA_PIXEL_SIZE);
    unsigned char small_block[SMALL_BLOCK_PIXELS * TGA_PIXEL_SIZE];
    const conversion_source source{in, texture.header_bytes,
                                   heap_block ? pixel_block{heap_block.get(), PIXELS_PER_BLOCK}
                                              : pixel_block{small_block, SMALL_BLOCK_PIXELS},
                                   progress};

    if (!request.all) {
        const image_choice choice = select_image(header, request.index);
        if (choice.pixel_count == 0)
            return EXIT_OK;
        written_files written;
        const char* failure =
            save_image(source, image_slot_at(header, choice.index), choice.index, single_output.get(), written);
        return failure ? fail(failure) : EXIT_OK;
    }

    written_files written;
    for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
        const image_slot slot = image_slot_at(header, index);
        if (!is_present(slot) || image_area(slot) == 0)
            continue;
        const heap_array<char> output = make_output_name(request, index);
        if (const char* failure = output ? save_image(source, slot, index, output.get(), written) : OUT_OF_MEMORY)
            return fail(failure);
    }
    return EXIT_OK;
}
