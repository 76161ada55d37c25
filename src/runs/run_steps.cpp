#include "runs/run_steps.h"

#include "m32/header_fields.h"
#include "m32/header_json.h"
#include "m32/header_report.h"
#include "platform/file_access.h"
#include "platform/folder_tree.h"
#include "platform/path_names.h"
#include "runs/image_sources.h"

#include <cerrno>
#include <string>
#include <string_view>

std::FILE* progress_stream(bool quiet)
{
    return quiet ? nullptr : stdout;
}

namespace {

// Replacements that follow one another faster than this run can open the
// texture would keep it waiting for ever.
constexpr int MAX_OPENINGS = 100;

// A header's JSON takes some 2 KiB; a file past this is the wrong one (or a
// device that never ends).
constexpr std::size_t MAX_HEADER_FILE_SIZE = 1024 * 1024;

status read_header_file(const char* name, m32_header_bytes& header, heap_array<char>& about)
{
    const input_file in(open_input(name));
    if (!in) {
        const heap_array<char> reason = reason_of(errno);
        about = reason && *reason.get() ? joined({name, ": ", reason.get()}) : joined({name});
        return status::open_failure;
    }
    heap_array<unsigned char> text = allocate_array<unsigned char>(MAX_HEADER_FILE_SIZE + 1);
    if (!text)
        return status::out_of_memory;
    const std::size_t size = read_stream(in.get(), text.get(), MAX_HEADER_FILE_SIZE + 1);
    if (std::ferror(in.get())) {
        about = joined({name});
        return status::read_failure;
    }
    if (size > MAX_HEADER_FILE_SIZE) {
        about = joined({name, ": larger than 1 MiB"});
        return status::wrong_header_file;
    }
    heap_array<char> what;
    const status s = read_header_json({reinterpret_cast<const char*>(text.get()), size}, header, what);
    if (s != status::ok)
        about = what ? joined({name, ": ", what.get()}) : joined({name});
    return s;
}

} // namespace

status open_texture(const char* name, opened_texture& texture, std::FILE* progress, bool lock)
{
    for (int opening = 0;; ++opening) {
        texture.in.reset(open_input(name));
        texture.open_error = texture.in ? 0 : errno;
        // Printing onto the input would overwrite the texture it lists.
        if (!texture.in || is_standard_output(texture.in.get()) || opening == MAX_OPENINGS)
            return status::open_failure;
        if (!lock)
            break;
        if (!lock_exclusively(texture.in.get()))
            return status::open_failure;
        texture.state = state_of_file(texture.in.get());
        const std::optional<file_state> now = state_of_path(name);
        if (texture.state && now && now->identity == texture.state->identity)
            break;
    }
    // The header and every block of pixels go straight between the file and
    // their own buffers, in one system call each, never through a stream
    // buffer.
    std::setvbuf(texture.in.get(), nullptr, _IONBF, 0);
    texture.header = read_m32_header(texture.in.get(), texture.header_bytes);
    if (!texture.header)
        return status::read_failure;
    if (progress)
        print_header_report(*texture.header, progress);
    return status::ok;
}

status edit_header(const conversion_request& request, m32_header_bytes& header, heap_array<char>& about)
{
    if (request.header_file)
        if (const status s = read_header_file(request.header_file, header, about); s != status::ok)
            return s;
    for (int i = 0; i < request.set_count; ++i)
        if (const status s = set_header_field(header, request.sets[i]); s != status::ok) {
            about = joined({request.sets[i]});
            return s;
        }
    return status::ok;
}

status create_new_file(const char* destination, bool make_folder, replacement_file& file, heap_array<char>& about)
{
    if (make_folder) {
        const std::string_view name = destination;
        if (!make_folders(std::string(name.substr(0, leaf_start(name))))) {
            const int error = errno;
            about = with_reason(destination, status::open_failure, error);
            return status::open_failure;
        }
    }
    const status s = create_replacement(destination, file);
    if (s != status::ok)
        about = with_reason(destination, s, errno);
    return s;
}
