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

// The same run's work without a word on standard error: the listing and
// the progress lines go to progress, if any, and the failure is returned.
// on_one_thread: PNG files are compressed on the caller's thread alone.
// saved tells whether there was any image to save.
status convert_texture(const conversion_request& request, std::FILE* progress, bool on_one_thread, bool& saved);
