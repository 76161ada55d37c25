// How many processors this process may run on: all the machine's, or the
// ones that taskset, cgroups' cpusets or Windows' affinity leave it.
#pragma once

// At least 1.
unsigned usable_processors();
