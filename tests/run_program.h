// Runs the built converter as a separate process and collects what it did.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct program_result {
    int exit_status = -1;
    std::string out;
    std::string err;
};

enum class stream_mode {
    separate,
    // Both streams into one file, as `2>&1` does; the text lands in out.
    merged,
};

// Runs the program with the given user arguments in the folder cwd.
program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, stream_mode mode = stream_mode::separate);
