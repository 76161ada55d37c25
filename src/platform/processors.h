// How many processors this process may run on: all the machine's, or the
// ones that taskset, cgroups' cpusets or Windows' affinity leave it.
#pragma once

// At least 1.
unsigned usable_processors();

// Many threads that each allocate and free the same few large buffers for
// every small image (the PNG encoder's, the compressor's) are slowed
// twofold where the allocator maps and unmaps each one, since every unmap
// stops all the threads: from now on freed memory is kept for reuse.
void keep_freed_memory();
