#include "run_steps.h"

#include "file_access.h"
#include "header_report.h"

std::FILE* progress_stream(bool quiet)
{
    return quiet ? nullptr : stdout;
}

status open_texture(const char* name, opened_texture& texture, std::FILE* progress)
{
    texture.in.reset(open_input(name));
    // Printing onto the input would overwrite the texture it lists.
    if (!texture.in || is_standard_output(texture.in.get()))
        return status::open_failure;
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
