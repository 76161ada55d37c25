#include "runs/run_steps.h"

#include "m32/header_report.h"
#include "platform/file_access.h"

#include <cerrno>

std::FILE* progress_stream(bool quiet)
{
    return quiet ? nullptr : stdout;
}

namespace {

// Replacements that follow one another faster than this run can open the
// texture would keep it waiting for ever.
constexpr int MAX_OPENINGS = 100;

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
