// What the conversion run and the replacement run share: their common
// start, from the texture's name to the listing.
#pragma once

#include "base/heap_array.h"
#include "base/status.h"
#include "m32/m32_header.h"
#include "platform/file_access.h"
#include "platform/replacement_file.h"
#include "runs/conversion_request.h"

#include <cstdio>
#include <optional>
#include <utility>

struct opened_texture {
    input_file in;
    // With the lock: the file as it was once the lock was had.
    std::optional<file_state> state;
    m32_header_bytes header_bytes;
    std::optional<m32_header> header;
    // Why the texture could not be opened, as errno gives it; 0 where there
    // is no reason to give.
    int open_error = 0;
};

// Where the listing and the progress lines go: standard output, or nowhere
// for a quiet run.
std::FILE* progress_stream(bool quiet);

// Opens the texture unbuffered, reads its header and prints the listing on
// progress, if any. With lock, it first waits for the lock that
// replacements take, and reads the file that the name leads to once it has
// the lock: where a replacement put a new file in place meanwhile, that one
// is opened and waited for in turn, so that no edit is read stale.
status open_texture(const char* name, opened_texture& texture, std::FILE* progress, bool lock = false);

// The request's header fields into header: --header's JSON file, then each
// --set in turn. On failure, about is the file's name and what is wrong in
// it, or the assignment refused.
status edit_header(const conversion_request& request, m32_header_bytes& header, heap_array<char>& about);

// The signals a run that writes a new file acts on: those noted for the
// whole of a longer run, or, where it gives none, noted here while this
// lives.
class run_interrupts {
public:
    explicit run_interrupts(const deferred_interrupts* shared) : used_(shared ? *shared : own_.emplace()) {}
    run_interrupts(const run_interrupts&) = delete;
    run_interrupts& operator=(const run_interrupts&) = delete;
    const deferred_interrupts& get() const { return used_; }
    // A failure of the run: interrupted where a signal came meanwhile,
    // since whatever failed then, the signal stopped the run. With what it
    // is about, where the failure did not say.
    status stop(status s) const { return used_.arrived() ? status::interrupted : s; }
    status stop(status s, heap_array<char>& about, heap_array<char> on) const
    {
        about = std::move(on);
        return stop(s);
    }

private:
    std::optional<deferred_interrupts> own_;
    const deferred_interrupts& used_;
};

// The new file beside the destination, with its folder and those above it
// made first where make_folder asks; about then names the destination and
// the system's reason.
status create_new_file(const char* destination, bool make_folder, replacement_file& file, heap_array<char>& about);
