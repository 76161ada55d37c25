// A tree of textures in one run: every texture under a folder converted, or
// put back from a mirror of edited image files, by a pool of threads.
#pragma once

#include "runs/conversion_request.h"

// Each texture is converted or replaced as a single run would, into the
// mirror of its folder under the request's output folder, on as many
// threads as the request says. A texture that fails gets one line on
// standard error, "failed: NAME: MESSAGE"; the others go on. Then, unless
// quiet, a last line on standard output counts the textures done, failed
// and left unchanged; on a terminal, a progress line on standard error is
// redrawn meanwhile. A signal stops the taking of textures: those in
// flight finish (a replacement is abandoned), and the signal then acts.
// Returns 1 when anything failed, else 0.
int run_tree(const conversion_request& request);
