// --json: the texture's header as one JSON object on standard output, for
// scripts, in place of the listing; nothing is converted.
#pragma once

#include "runs/conversion_request.h"

// Returns 0 once the object is out, 1 with one line on standard error
// (naming the texture) where it cannot be read or the object written.
int run_json(const conversion_request& request);
