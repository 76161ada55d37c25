/*
 * Opens the texture without progress output, prints its header as JSON, and turns each failure
 * into an exit code.
 */
#include "runs/json_run.h"

#include "base/status.h"
#include "m32/header_json.h"
#include "runs/run_steps.h"

#include <cstdio>
#include <new>

int run_json(const conversion_request& request)
{
    opened_texture texture;
    if (const status s = open_texture(request.texture, texture, nullptr); s != status::ok)
        return fail(s, request.texture);
    try {
        std::fputs(header_json(*texture.header).c_str(), stdout);
    } catch (const std::bad_alloc&) {
        return fail(status::out_of_memory);
    }
    // Output is buffered, so a failed write may show only at this flush.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(status::write_failure);
    return EXIT_OK;
}
