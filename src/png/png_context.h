// The PNG library's context, owned, and what its error codes mean here: one
// table for the reader and the writer.
#pragma once

#include "base/status.h"

#include <spng.h>

#include <memory>

struct png_context_free {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

using png_context = std::unique_ptr<spng_ctx, png_context_free>;

// A failure of the library in reading, as the runs report it: read_failure
// for a file cut short or damaged (a bad checksum, broken compressed data,
// a filter type that does not exist, chunks out of their order, missing or
// twice, or of the wrong length), unsupported_png for what is not a PNG this
// reader takes (a header whose depth, colour type or methods it does not
// know, an unknown critical chunk), out_of_memory where the library ran
// out.
status png_read_status(int error);
