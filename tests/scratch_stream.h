// A scratch stream for the unit tests.
#pragma once

#include "test_files.h"

#include <cstdio>

// A file open for reading and writing ("w+b") that holds the given bytes and
// is positioned at its start, in a folder of its own that goes when the test
// ends. Used in place of std::tmpfile, which on Windows works in a shared
// folder and can fail when tests run side by side.
class scratch_stream {
public:
    explicit scratch_stream(const bytes& contents = {});
    ~scratch_stream();
    scratch_stream(const scratch_stream&) = delete;
    scratch_stream& operator=(const scratch_stream&) = delete;
    std::FILE* get() const { return file_; }

private:
    temp_dir dir_;
    std::FILE* file_;
};
