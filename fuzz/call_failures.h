#pragma once

// Makes one of the converter's system calls fail, for the fuzzer: the
// converter is linked with each call below wrapped (--wrap, see
// CMakeLists.txt), and while a failure is armed the chosen call of the
// chosen kind fails as the system's own would, with EIO (EAGAIN for the
// lock). Everything else passes straight through, the harness's own calls
// too while nothing is armed.
#include <sys/types.h>

enum class failing_call : unsigned char {
    none,
    open_stream,     // fopen: the texture, an image file
    lock,            // flock on the texture
    read_stream,     // fread: the texture's header, an image file
    read_at,         // pread: the texture where the kernel cannot copy, the new file read back
    write_at,        // pwrite into the new file
    kernel_copy,     // copy_file_range from the texture into the new file
    truncate,        // ftruncate of the new file
    set_mode,        // fchmod of the new file
    set_owner,       // fchown of the new file
    list_attributes, // listxattr of the file replaced
    read_attribute,  // getxattr of the file replaced
    write_attribute, // fsetxattr onto the new file
    sync,            // fsync: the new file, then its folder
    close_file,      // close: the new file, its folder
    rename_file,     // rename of the new file over the destination
    open_folder,     // open: the destination's folder, to sync it
    make_temporary,  // mkstemp beside the destination
    count
};

struct armed_failure {
    failing_call call = failing_call::none;
    // Which call of its kind, from 0.
    unsigned occurrence = 0;
    // copy_file_range fails throughout with ENOSYS, whatever else fails.
    bool no_kernel_copy = false;
};

// What the failed call was made on: a file open by descriptor or named by
// path (the inode it led to, 0 where it led nowhere), and whether that was
// a folder.
struct failed_call {
    bool fired = false;
    failing_call call = failing_call::none;
    ino_t inode = 0;
    bool folder = false;
};

void arm_failure(const armed_failure& failure);
// Ends the failure's time, and says which call failed, if one did.
failed_call disarm_failure();
