// The way out: one image of the texture, or every one, written as TGA
// files.
#pragma once

#include "runs/conversion_request.h"

// Prints the listing and "Saving the image at index %d" before each image
// is written; one line per failure on standard error. Returns the exit
// status: 0 on a normal end (also when there is nothing to save), 1 on any
// failure.
int run_conversion(const conversion_request& request);
