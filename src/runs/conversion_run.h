// The way out: one image of the texture, or every one, written as TGA
// files.
#pragma once

#include "base/status.h"
#include "runs/conversion_request.h"

#include <cstdio>

// Prints the listing and "Saving the image at index %d" before each image
// is written; one line per failure on standard error. Returns the exit
// status: 0 on a normal end (also when there is nothing to save), 1 on any
// failure.
int run_conversion(const conversion_request& request);

// How a conversion runs as one texture of many.
struct conversion_settings {
    // Where the listing and the progress lines go, if anywhere.
    std::FILE* progress;
    // PNG files are compressed on the caller's thread alone.
    bool on_one_thread;
    // The output folder, and those above it, are made where missing, once
    // there is an image to save.
    bool make_folder;
};

// The same run's work without a word on standard error: the failure is
// returned. saved tells whether there was any image to save.
status convert_texture(const conversion_request& request, const conversion_settings& settings, bool& saved);
