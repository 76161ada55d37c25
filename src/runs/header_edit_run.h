// --set FIELD=VALUE: header fields changed the way --replace replaces an
// image: a new file beside the texture, under its lock, every other byte
// copied, moved over it only once it is whole and the texture is still as
// it was read.
#pragma once

#include "runs/conversion_request.h"

// Every assignment is checked before anything is opened: one line names
// the first that cannot be taken ("Unknown field: colour", "Wrong field
// value: flags=x"). Prints nothing else; returns the exit status.
int run_header_edit(const conversion_request& request);
