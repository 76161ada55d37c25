// The way back: edited TGA images into the texture, whose new bytes go to
// a new file that replaces the texture (or -o's file) only once it is whole.
#pragma once

#include "runs/conversion_request.h"

// Prints the listing, then "Replacing the image at index %d" before each
// image's TGA is opened and "Rebuilding the image at index %d" for each mip
// level rebuilt; one line per failure on standard error. Returns the exit
// status: 0 when everything went in, 1 on any failure, which leaves every
// file as it was.
int run_replacement(const conversion_request& request);
