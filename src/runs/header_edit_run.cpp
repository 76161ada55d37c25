#include "runs/header_edit_run.h"

#include "base/status.h"
#include "m32/m32_header.h"
#include "platform/replacement_file.h"
#include "runs/image_sources.h"
#include "runs/run_steps.h"

#include <cstdio>
#include <optional>

namespace {

constexpr std::size_t STREAM_CHUNK = 64 * 1024;

// What is left of the stream, to the new file from offset on.
status copy_stream_into(replacement_file& file, std::FILE* in, std::uint64_t offset)
{
    const heap_array<unsigned char> chunk = allocate_array<unsigned char>(STREAM_CHUNK);
    if (!chunk)
        return status::out_of_memory;
    for (std::size_t got; (got = read_stream(in, chunk.get(), STREAM_CHUNK)) > 0; offset += got)
        if (const status s = write_into(file, offset, chunk.get(), got); s != status::ok)
            return s;
    return std::ferror(in) ? status::read_failure : status::ok;
}

} // namespace

int run_header_edit(const conversion_request& request)
{
    // Tried on a header of zeros first, so that a wrong one stops the run
    // before the texture is opened.
    m32_header_bytes trial{};
    heap_array<char> about;
    if (const status s = edit_header(request, trial, about); s != status::ok)
        return fail(s, about.get());
    const heap_array<char> destination = joined({request.output_file});
    if (!destination)
        return fail(status::out_of_memory);
    opened_texture texture;
    if (const status s = open_texture(request.texture, texture, nullptr, true); s != status::ok)
        return fail(s, with_reason(request.texture, s, texture.open_error).get());
    // The same edits, which went through once, on the texture's own header.
    m32_header_bytes header = texture.header_bytes;
    if (const status s = edit_header(request, header, about); s != status::ok)
        return fail(s, about.get());
    // Unknown for a pipe or a device, whose bytes after the header are read
    // as they come.
    const std::optional<std::uint64_t> length = length_of(texture.in.get());

    // Declared first, so that it goes last: a signal that came is acted on
    // once the new file is gone.
    const deferred_interrupts interrupts;
    const auto stop = [&interrupts](status s, const char* on) {
        return interrupts.arrived() ? fail(status::interrupted) : fail(s, on);
    };
    replacement_file file;
    if (const status s = create_new_file(destination.get(), false, file, about); s != status::ok)
        return stop(s, about.get());
    // In place, the texture must still be as it was read.
    if (file.existing && texture.state && file.existing->identity == texture.state->identity)
        file.existing = texture.state;
    if (const status s = write_into(file, 0, header.data(), header.size()); s != status::ok)
        return stop(s, destination.get());
    const status copied = length ? (*length > M32_HEADER_SIZE ? copy_into(file, texture.in.get(), M32_HEADER_SIZE,
                                                                         M32_HEADER_SIZE, *length - M32_HEADER_SIZE)
                                                              : status::ok)
                                 : copy_stream_into(file, texture.in.get(), M32_HEADER_SIZE);
    if (copied != status::ok)
        return stop(copied, copied == status::read_failure ? request.texture : destination.get());
    if (const status s = commit_replacement(file, interrupts, texture.in); s != status::ok)
        return stop(s, destination.get());
    return EXIT_OK;
}
