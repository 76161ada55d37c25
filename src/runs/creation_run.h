// A new texture from image files: a header of the request's fields (from
// --header and --set, zeros for the rest, version 4 unless given), then the
// images end to end in index order, the first at byte 968; with --mips, the
// chain below image 0 down to 1 x 1 in the slots after it. It is written as
// a file of its own beside the name, which it takes only once whole.
#pragma once

#include "runs/conversion_request.h"

// Prints the new texture's listing, then "Writing the image at index %d"
// before each image's file is read and "Building the image at index %d"
// for each mip level; one line per failure on standard error, which leaves
// no file. Returns the exit status.
int run_creation(const conversion_request& request);
