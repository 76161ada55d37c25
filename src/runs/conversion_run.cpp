#include "runs/conversion_run.h"

#include "base/heap_array.h"
#include "m32/image_selection.h"
#include "m32/m32_header.h"
#include "m32/m32_image_reader.h"
#include "pixels/pixel_block.h"
#include "platform/file_access.h"
#include "platform/folder_tree.h"
#include "runs/image_file_writer.h"
#include "runs/output_names.h"
#include "runs/run_steps.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

// Where the heap cannot spare a whole block, pixels move through this many
// bytes at a time on the stack.
constexpr std::size_t SMALL_BLOCK_SIZE = 1024 * PIXEL_SIZE;

// Images up to this many bytes are written through a stream buffer that
// holds their whole file (a PNG that does not compress grows a little).
constexpr std::uint64_t SMALL_IMAGE_BYTES = 64 * 1024;
constexpr std::size_t SMALL_OUTPUT_BUFFER = 80 * 1024;

// What the run converts with: the input, its header as read, the block
// that pixels move through, and where progress lines go, if anywhere.
struct conversion_source {
    std::FILE* in;
    // As it was opened: its identity and length.
    const std::optional<file_state>& in_state;
    const m32_header_bytes& header_bytes;
    pixel_block block;
    std::FILE* progress;
    image_format format;
    bool on_one_thread;
};

// The regular files written so far: --all never writes one file twice, as
// when two output names are hard links to one file.
struct written_files {
    file_identity files[IMAGE_SLOT_COUNT];
    std::size_t count = 0;
};

// Converts one image into its own file.
status save_image(const conversion_source& source, const image_slot& slot, int index, const char* output_name,
                  written_files& written)
{
    std::FILE* const in = source.in;
    if (const status s = check_converted_slot(slot, source.format); s != status::ok)
        return s;
    if (!seek_stream(in, slot.offset))
        return status::seek_failure;

    if (source.progress)
        std::fprintf(source.progress, "Saving the image at index %d\n", index);
    // Standard output may be redirected onto the output file itself: what it
    // holds must be out before the output is truncated and written.
    std::fflush(stdout);

    // An output name that is a link to the input would truncate the input
    // before a byte of it is read.
    std::optional<file_identity> regular_file;
    std::FILE* out = open_output_apart_from({in, source.in_state, source.header_bytes, {written.files, written.count}}, output_name,
                                            regular_file);
    if (!out)
        return status::open_failure;
    if (regular_file)
        written.files[written.count++] = *regular_file;
    // A small image's file goes out in one write when it is closed (a TGA's
    // header, pixels and footer; a PNG's dozen parts of chunks); a larger
    // one's blocks go straight from their own buffers. The buffer is the
    // run's, so that the library does not ask the system for a size.
    const bool small = image_bytes(slot) <= SMALL_IMAGE_BYTES;
    const heap_array<char> buffer = small ? allocate_array<char>(SMALL_OUTPUT_BUFFER) : nullptr;
    if (buffer)
        std::setvbuf(out, buffer.get(), _IOFBF, SMALL_OUTPUT_BUFFER);
    else
        std::setvbuf(out, nullptr, _IONBF, 0);
    m32_image_reader pixels(in, image_area(slot));
    const std::uint64_t size = source.in_state ? source.in_state->size : 0;
    const std::uint64_t available = size > slot.offset ? (size - slot.offset) / PIXEL_SIZE : 0;
    status s = write_image_file(source.format, pixels, out, slot.width, slot.height, source.block, available,
                                source.on_one_thread);
    // Bytes held in the buffer came before the failure: where they cannot
    // be written, that failed first, as it would have unbuffered.
    if (s != status::ok && buffer && std::fflush(out) != 0)
        s = status::write_failure;
    // Some file systems report a failed write only when the file is closed.
    const bool closed = close_stream(out);
    return s == status::ok && !closed ? status::write_failure : s;
}

} // namespace

status convert_texture(const conversion_request& request, const conversion_settings& settings, bool& saved)
{
    std::FILE* const progress = settings.progress;
    saved = false;
    // The one output's name is made before anything is opened, so a run that
    // cannot have it touches nothing.
    const heap_array<char> single_output = request.all ? nullptr : make_output_name(request, AUTO_INDEX);
    if (!request.all && !single_output)
        return status::out_of_memory;

    opened_texture texture;
    if (const status s = open_texture(request.texture, texture, progress); s != status::ok)
        return s;
    const m32_header& header = *texture.header;

    work_buffer<SMALL_BLOCK_SIZE> buffer(PIXELS_PER_BLOCK * PIXEL_SIZE);
    const std::optional<file_state> input = state_of_file(texture.in.get());
    const conversion_source source{texture.in.get(), input, texture.header_bytes, buffer.block(), progress, request.format,
                                   settings.on_one_thread};
    written_files written;
    // Made once there is an image to save, before the first.
    const auto save = [&](const image_slot& slot, int index, const char* output_name) {
        if (!saved && settings.make_folder && !make_folders(std::string(request.output_folder)))
            return status::open_failure;
        saved = true;
        return save_image(source, slot, index, output_name, written);
    };

    if (!request.all) {
        const image_choice choice = select_image(header, request.index);
        if (choice.pixel_count == 0)
            return status::ok;
        return save(image_slot_at(header, choice.index), choice.index, single_output.get());
    }

    for (int index = 0; index < IMAGE_SLOT_COUNT; ++index) {
        const image_slot slot = image_slot_at(header, index);
        if (!has_pixels(slot))
            continue;
        const heap_array<char> output = make_output_name(request, index);
        const status s = output ? save(slot, index, output.get()) : status::out_of_memory;
        if (s != status::ok)
            return s;
    }
    return status::ok;
}

int run_conversion(const conversion_request& request)
{
    bool saved = false;
    const status s = convert_texture(request, {progress_stream(request.quiet), false, false}, saved);
    return s == status::ok ? EXIT_OK : fail(s);
}
